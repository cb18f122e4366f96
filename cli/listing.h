// The listing on stdout: per copy group the file that stays, then its copies.
#pragma once

#include "catalogue/file_list.h"

#include <cstdio>

namespace vellicor::cli {

// Writes every group of copyTree in order: the group's last record (the file that stays), then
// the others in group order, each path as its raw bytes followed by "\n" (NUL when
// nullSeparated), and one more "\n" (NUL) after each group. Returns whether every write and the
// final flush succeeded.
bool writeCopyGroups(const TFileTree& copyTree, bool nullSeparated, std::FILE* out);

} // namespace vellicor::cli
