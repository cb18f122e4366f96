// Taking a copy away from its name: a journal that names the original is written beside it
// and flushed, then the copy is renamed to a private name in the same folder, so nothing that
// appears under its name afterwards can be hit; and putting it back when a later check fails.
#pragma once

#include "handover/copy_checks.h"
#include "handover/handover.h"
#include "platform/unique_fd.h"

#include <functional>
#include <string>
#include <string_view>

namespace vellicor {

// Private names are ".vellicor-" and 16 hex digits: fixed in length, so a long name never
// passes NAME_MAX, and unguessable, so a collision is practically impossible.
inline constexpr std::string_view kPrivatePrefix = ".vellicor-";
inline constexpr std::string_view kJournalSuffix = ".journal";
bool isPrivateName(std::string_view name);
bool isJournalName(std::string_view name);

// A private name reserved in one folder, with its journal written (not yet flushed).
class PrivateName {
public:
    PrivateName() = default;
    PrivateName(PrivateName&&) = default;
    PrivateName& operator=(PrivateName&&) = default;
    PrivateName(const PrivateName&) = delete;
    ~PrivateName() = default;

    // Picks a fresh name in folder and writes the journal textFor(its 16 hex digits) beside it,
    // never over an existing file, then starts its write-back.
    static Check reserve(int folder,
                         const std::function<std::string(std::string_view hex)>& textFor,
                         PrivateName& out);
    const std::string& name() const { return name_; }
    std::string_view hex() const { return std::string_view(name_).substr(kPrivatePrefix.size()); }
    int journal() const { return journal_.get(); }
    bool reserved() const { return folder_ >= 0; }
    // Removes the journal once the copy has gone or is back under its name, and that step is
    // durable; 0 or the errno.
    int dropJournal();

private:
    int folder_ = -1;
    std::string name_;
    UniqueFd journal_;
};

// Renames leaf to the private name without replacing anything; where the file system does not
// know the no-replace flag (EINVAL), a plain rename, which the random name makes safe.
Check takeAway(int folder, const std::string& leaf, const PrivateName& taken);

} // namespace vellicor
