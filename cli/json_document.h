// The JSON document of a scan run (--json), the plan --apply acts on: its format, the FOLDERs,
// every set with the file that stays, its copies and its files left alone, what was left out,
// the protected folders, the keep rule and a summary. A set's files are named by absolute
// paths, each below the FOLDER it was found in. Device, inode and times are decimal strings:
// they pass 2^53, where common JSON tools round numbers, and an edited plan must still match
// its files exactly.
#pragma once

#include "catalogue/file_list.h"
#include "readouts/read_outs.h"
#include "readouts/scan_choices.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace vellicor::cli {

// A FOLDER of the run: the path its records begin with (as walked), and the folder as the plan
// records it (planFolderPath, and who it was when the run began).
struct DocumentFolder {
    std::string walked;
    FolderIdentity folder;
};

struct DocumentExtras {
    const std::vector<DocumentFolder>& folders;
    const std::vector<LeftOut>& leftOut;
    const std::vector<FolderIdentity>& keepIn;
    KeepRule keep;
};

// Writes the document to out, one set per line; returns whether every write and the final
// flush succeeded.
bool writeJsonDocument(const TFileTree& copyTree, const DocumentExtras& extras, std::FILE* out);

} // namespace vellicor::cli
