// The user's choices on the records of a scan run, and what they decide: which copies of a set
// are acted on. Every front end and the hand-over ask here, so that the table, the listing, the
// plan and the hand-over agree copy for copy.
#pragma once

#include "catalogue/file_list.h"
#include "readouts/scan_choices.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vellicor {

// What the choices say of a copy (a record of a group other than its last). Protection wins
// over sparing: a spared copy below a protected folder is left alone for its folder.
enum class CopyChoice : uint8_t {
    ActOn,
    Protected, // below a protected folder (the scan's, or one the user protected since)
    Spared,    // the user said to leave this copy alone
};

CopyChoice choiceOn(const TFileItem& copy);

// Whether a copy will be acted on: neither protected nor spared.
inline bool actedOn(const TFileItem& copy) {
    return choiceOn(copy) == CopyChoice::ActOn;
}

// "Keep this file": item (a record of copyGroup) becomes the file that stays, whatever the
// rule; the others stand before it in walk order.
void makeKept(TFileList& copyGroup, TFileItem& item);

// "Leave this copy alone".
void spare(TFileItem& copy);

// "Never delete from this folder": marks every record of copyTree below folder Protected and
// ranks again, by rule, each set that gained a protected record (so a protected file stays
// where the set has one); sets it does not touch keep the file the user chose to keep. Returns
// how many records it marked. The walk enters a folder once, under one path, so its records
// all lie below that path.
int64_t protectBelow(TFileTree& copyTree, const std::string& folder, KeepRule rule);

// The folder a record's path lies in: "/" for a file at the root, "." for a bare name.
std::string folderOf(std::string_view path);

} // namespace vellicor
