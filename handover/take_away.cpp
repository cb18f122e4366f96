// Private names, the journal beside each, and the renames to and from them.
#include "handover/take_away.h"

#include "platform/safe_delete.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellicor {
namespace {

constexpr size_t kHexDigits = 16;
constexpr int kAttempts = 8;

bool isHex(std::string_view digits) {
    // The exact length matters to both name tests: a private name is 10 + 16 = 26 characters, its
    // journal's 34. Capitals are refused below.
    if (digits.size() != kHexDigits) return false;
    for (const char c : digits)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string journalNameOf(const std::string& privateName) {
    return privateName + std::string(kJournalSuffix);
}

} // namespace

bool isPrivateName(std::string_view name) {
    // The prefix test must come first: substr throws when its start lies past the end of a shorter
    // name.
    return name.starts_with(kPrivatePrefix) && isHex(name.substr(kPrivatePrefix.size()));
}

bool isJournalName(std::string_view name) {
    return name.ends_with(kJournalSuffix) &&
           isPrivateName(name.substr(0, name.size() - kJournalSuffix.size()));
}

Check PrivateName::reserve(int folder,
                           const std::function<std::string(std::string_view hex)>& textFor,
                           PrivateName& out) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::string hex = randomHex16();
        std::string name = std::string(kPrivatePrefix) + hex;
        const std::string journalName = journalNameOf(name);
        UniqueFd fd;
        int error = createExclusive(folder, journalName.c_str(), 0600, fd);
        // The name is taken, so another is drawn; after eight collisions the caller gets
        // JournalFailed with EEXIST. Other errors end the loop at once.
        if (error == EEXIST) continue;
        if (error != 0) return {Reason::JournalFailed, error};
        // Filled in before the write, because dropJournal finds the file through folder_ and name_
        // when the write or the write-back fails.
        out.folder_ = folder;
        out.name_ = std::move(name);
        out.journal_ = std::move(fd);
        error = writeAllAt(out.journal_.get(), textFor(hex), 0);
        if (error == 0) error = startWriteback(out.journal_.get());
        if (error == 0) return {};
        out.dropJournal();
        return {Reason::JournalFailed, error};
    }
    return {Reason::JournalFailed, EEXIST};
}

int PrivateName::dropJournal() {
    if (folder_ < 0) return 0;
    journal_.reset();
    const int error = unlinkName(folder_, journalNameOf(name_).c_str());
    // A journal already gone counts as dropped. Setting folder_ to -1 makes reserved() false and a
    // second call a no-op; after another error it stays set, so the removal can be tried again.
    if (error == 0 || error == ENOENT) folder_ = -1;
    return error == ENOENT ? 0 : error;
}

Check takeAway(int folder, const std::string& leaf, const PrivateName& taken) {
    // If the private name already exists, the rename fails with EEXIST, which ends as RenameFailed
    // with the copy still under leaf; only EINVAL leads to the plain rename.
    int error = renameNoReplace(folder, leaf.c_str(), folder, taken.name().c_str());
    if (error == EINVAL) error = renamePlain(folder, leaf.c_str(), folder, taken.name().c_str());
    if (error == ENOENT) return {Reason::CopyMissing, 0};
    if (error != 0) return {Reason::RenameFailed, error};
    return {};
}

} // namespace vellicor
