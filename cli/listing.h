// The listing on stdout: per copy group the file that stays, then the copies that would be
// acted on; and the notes on the files left alone.
#pragma once

#include "catalogue/file_list.h"

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace vellicor::cli {

// Writes every group of copyTree that has a copy to act on, in order: the group's last record
// (the file that stays), then its other records in group order but those Protected or Spared,
// each path as its raw bytes followed by "\n" (NUL when nullSeparated), and one more "\n"
// (NUL) after each group. Returns whether every write and the final flush succeeded.
bool writeCopyGroups(const TFileTree& copyTree, bool nullSeparated, std::FILE* out);

// Says, through say, which files of each group are left alone (protected or spared), and
// which groups have nothing to act on at all.
void noteLeftAlone(const TFileTree& copyTree, const std::function<void(std::string_view)>& say);

} // namespace vellicor::cli
