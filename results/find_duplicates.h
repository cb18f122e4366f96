// The steps of a scan run after the walk, in order: checksum pass, size grouping, copy
// grouping (with CompareFiles), table fill and summary.
#pragma once

#include "catalogue/file_list.h"
#include "readouts/run_context.h"

namespace vellicor {

// fileList holds every file of the walk in walk order with CheckSum 0; fileTree and copyTree
// are empty. On return fileList is empty, fileTree holds one group per distinct size and
// copyTree the copy groups (copies first, the file that stays last).
void FindDuplicates(TFileList& fileList, TFileTree& fileTree, TFileTree& copyTree,
                    RunContext& context);

} // namespace vellicor
