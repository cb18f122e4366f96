// Size grouping: FileList emptied into one group of FileTree per distinct size.
#pragma once

#include "catalogue/file_list.h"
#include "detect/size_index.h"
#include "readouts/read_outs.h"

namespace vellicor {

// Moves every record of fileList into fileTree: one group per distinct Size, the groups in the
// order their size first occurs, the records of a group in list order. One pass over the
// sizes counted in sizes (made from fileList as it is now). Writes the two status texts of the
// step.
void groupBySize(TFileList& fileList, const SizeIndex& sizes, TFileTree& fileTree,
                 ReadOuts& readOuts);

} // namespace vellicor
