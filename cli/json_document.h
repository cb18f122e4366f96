// The JSON document of a scan run (--json): every set with the file that stays, its copies
// and its files left alone, what was left out, the protected folders, the keep rule and a
// summary. Device, inode and times are decimal strings: they pass 2^53, where common JSON
// tools round numbers, and an edited plan must still match its files exactly.
#pragma once

#include "catalogue/file_list.h"
#include "readouts/read_outs.h"
#include "readouts/scan_choices.h"

#include <cstdio>
#include <string_view>
#include <vector>

namespace vellicor::cli {

struct DocumentExtras {
    const std::vector<LeftOut>& leftOut;
    const std::vector<FolderIdentity>& keepIn;
    KeepRule keep;
};

// Writes the document to out, one set per line; returns whether every write and the final
// flush succeeded.
bool writeJsonDocument(const TFileTree& copyTree, const DocumentExtras& extras, std::FILE* out);

} // namespace vellicor::cli
