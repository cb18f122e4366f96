// Taking a copy away from its name: a journal that names the original is written beside it,
// then the copy is renamed to a private name in the same folder, so nothing that appears
// under its name afterwards can be hit; and putting it back when a later check fails.
#pragma once

#include "handover/copy_checks.h"
#include "handover/handover.h"
#include "platform/unique_fd.h"

#include <optional>
#include <string>
#include <string_view>

namespace vellicor {

// Private names are ".vellicor-" and 16 hex digits: fixed in length, so a long name never
// passes NAME_MAX, and unguessable, so a collision is practically impossible.
inline constexpr std::string_view kPrivatePrefix = ".vellicor-";
inline constexpr std::string_view kJournalSuffix = ".journal";
bool isPrivateName(std::string_view name);
bool isJournalName(std::string_view name);

// Where a Trash move put the copy's .trashinfo: its name in the Trash's info/ (without the
// suffix, so also the copy's name in files/) and its identity, which tells it from an entry
// of the same name that another program wrote.
struct TrashInfoNote {
    std::string name;
    uint64_t device = 0;
    uint64_t inode = 0;
};

// What a killed run leaves for recover: the original name, the way, and for a link the kept
// file's identity, so its extra link can be told from the copy; for the Trash, the Trash folder
// and, once the .trashinfo is written, where it is. A file beside the copy rather than an
// extended attribute: every file system that takes the rename takes it (vfat and many FUSE
// ones have no user attributes), and setting one would move the copy's change time.
struct Journal {
    Way way = Way::Delete;
    std::string name;
    uint64_t keptDevice = 0;
    uint64_t keptInode = 0;
    std::string trashFolder;
    std::optional<TrashInfoNote> trashInfo;
};
std::optional<Journal> readJournal(int folder, const std::string& journalName);

// A private name reserved in one folder, with its journal written.
class PrivateName {
public:
    PrivateName() = default;
    PrivateName(PrivateName&&) = default;
    PrivateName& operator=(PrivateName&&) = default;
    PrivateName(const PrivateName&) = delete;
    ~PrivateName() = default;

    // Picks a fresh name in folder and writes its journal with O_EXCL.
    static Check reserve(int folder, const Journal& journal, PrivateName& out);
    const std::string& name() const { return name_; }
    // Says in the journal where the .trashinfo goes next, replacing what an earlier call said:
    // called while that file lies under a name no Trash lists, before it takes note.name.
    Check noteTrashInfo(const TrashInfoNote& note) const;
    // Removes the journal once the copy has gone or is back under its name.
    void dropJournal() const;

private:
    int folder_ = -1;
    std::string name_;
    UniqueFd journal_;
    size_t journalSize_ = 0; // without a note
};

// Renames leaf to the private name without replacing anything; where the file system does not
// know the no-replace flag (EINVAL), a plain rename, which the random name makes safe.
Check takeAway(int folder, const std::string& leaf, const PrivateName& taken);

enum class PutBack { Back, NameTaken, Failed };
// Renames the private name back to leaf without replacing whatever took the name meanwhile.
PutBack putBack(int folder, const PrivateName& taken, const std::string& leaf, int& error);

} // namespace vellicor
