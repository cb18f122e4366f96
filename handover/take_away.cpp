// Private names, the journal beside each, and the renames to and from them.
#include "handover/take_away.h"

#include "platform/safe_delete.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <unistd.h>

namespace vellicor {
namespace {

constexpr size_t kHexDigits = 16;
// Version 1 ended with the name's bytes; version 2 gives each string its length, so that a
// note can follow. Both are read: a journal may outlive the build that wrote it.
constexpr std::string_view kJournalHeaderV1 = "vellicor-journal 1\n";
constexpr std::string_view kJournalHeader = "vellicor-journal 2\n";
static_assert(kJournalHeaderV1.size() == kJournalHeader.size());
constexpr char kWayLetters[] = {'d', 't', 'l', 'r'};
// No journal is this long: a name, a Trash folder's path and a note.
constexpr size_t kJournalMax = 64 * 1024;

bool isHex(std::string_view digits) {
    if (digits.size() != kHexDigits) return false;
    for (const char c : digits)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string journalNameOf(const std::string& privateName) {
    return privateName + std::string(kJournalSuffix);
}

// A string as its length, a newline, its bytes and a newline: a name may hold any byte but
// "/" and NUL, a newline too.
std::string field(std::string_view bytes) {
    return std::to_string(bytes.size()) + '\n' + std::string(bytes) + '\n';
}

// header, way letter, kept device and inode, the name, the Trash folder (empty but for the
// Trash); a note of the .trashinfo may follow.
std::string journalText(const Journal& journal) {
    std::string text(kJournalHeader);
    text += kWayLetters[static_cast<int>(journal.way)];
    text += ' ' + std::to_string(journal.keptDevice) + ' ' + std::to_string(journal.keptInode);
    text += '\n';
    return text + field(journal.name) + field(journal.trashFolder);
}

std::string noteText(const TrashInfoNote& note) {
    return std::to_string(note.device) + ' ' + std::to_string(note.inode) + '\n' + field(note.name);
}

// Takes digits and then end off the front of text.
bool takeNumber(std::string_view& text, uint64_t& value, char end) {
    const char* last = text.data() + text.size();
    const auto [after, error] = std::from_chars(text.data(), last, value);
    if (error != std::errc() || after == last || *after != end) return false;
    text.remove_prefix(static_cast<size_t>(after - text.data()) + 1);
    return true;
}

bool takeField(std::string_view& text, std::string& out) {
    uint64_t length = 0;
    if (!takeNumber(text, length, '\n') || text.size() <= length || text[length] != '\n')
        return false;
    out.assign(text.substr(0, length));
    text.remove_prefix(length + 1);
    return true;
}

// A note cut short by a kill in the middle of its rewrite is no note; the journal still is.
std::optional<TrashInfoNote> takeNote(std::string_view text) {
    TrashInfoNote note;
    if (!takeNumber(text, note.device, ' ') || !takeNumber(text, note.inode, '\n') ||
        !takeField(text, note.name) || !text.empty() || note.name.empty())
        return std::nullopt;
    return note;
}

bool writeAll(int fd, std::string_view text, off_t offset) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n =
            ::pwrite(fd, text.data() + done, text.size() - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::optional<std::string> readSmall(int folder, const std::string& name) {
    UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) return std::nullopt;
        if (n == 0) return text;
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > kJournalMax) return std::nullopt;
    }
}

bool validName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos;
}

} // namespace

bool isPrivateName(std::string_view name) {
    return name.starts_with(kPrivatePrefix) && isHex(name.substr(kPrivatePrefix.size()));
}

bool isJournalName(std::string_view name) {
    return name.ends_with(kJournalSuffix) &&
           isPrivateName(name.substr(0, name.size() - kJournalSuffix.size()));
}

std::optional<Journal> readJournal(int folder, const std::string& journalName) {
    const std::optional<std::string> text = readSmall(folder, journalName);
    if (!text) return std::nullopt;
    const bool first = text->starts_with(kJournalHeaderV1);
    if (!first && !text->starts_with(kJournalHeader)) return std::nullopt;
    std::string_view body = std::string_view(*text).substr(kJournalHeader.size());
    const std::string_view letters(kWayLetters, sizeof kWayLetters);
    const size_t way = body.empty() ? std::string_view::npos : letters.find(body[0]);
    if (way == std::string_view::npos || body.size() < 2 || body[1] != ' ') return std::nullopt;
    body.remove_prefix(2);
    Journal journal;
    journal.way = static_cast<Way>(way);
    if (!takeNumber(body, journal.keptDevice, ' ') || !takeNumber(body, journal.keptInode, '\n'))
        return std::nullopt;
    if (first) {
        journal.name.assign(body);
    } else {
        if (!takeField(body, journal.name) || !takeField(body, journal.trashFolder))
            return std::nullopt;
        journal.trashInfo = takeNote(body);
    }
    if (!validName(journal.name)) return std::nullopt;
    return journal;
}

Check PrivateName::reserve(int folder, const Journal& journal, PrivateName& out) {
    const std::string text = journalText(journal);
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string name = std::string(kPrivatePrefix) + randomHex16();
        UniqueFd fd(::openat(folder, journalNameOf(name).c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd && errno == EEXIST) continue;
        if (!fd) return {Reason::JournalFailed, errno};
        if (!writeAll(fd.get(), text, 0)) {
            const int error = errno;
            ::unlinkat(folder, journalNameOf(name).c_str(), 0);
            return {Reason::JournalFailed, error};
        }
        out.folder_ = folder;
        out.name_ = std::move(name);
        out.journal_ = std::move(fd);
        out.journalSize_ = text.size();
        return {};
    }
    return {Reason::JournalFailed, EEXIST};
}

Check PrivateName::noteTrashInfo(const TrashInfoNote& note) const {
    // Written over the last note, then cut to its end: until the cut, what follows it is not
    // read as a note, and the .trashinfo lies under a name only this journal explains.
    const std::string text = noteText(note);
    const auto at = static_cast<off_t>(journalSize_);
    if (!writeAll(journal_.get(), text, at) ||
        ::ftruncate(journal_.get(), at + static_cast<off_t>(text.size())) != 0)
        return {Reason::JournalFailed, errno ? errno : EIO};
    return {};
}

void PrivateName::dropJournal() const {
    if (folder_ >= 0) ::unlinkat(folder_, journalNameOf(name_).c_str(), 0);
}

Check takeAway(int folder, const std::string& leaf, const PrivateName& taken) {
    int error = renameNoReplace(folder, leaf.c_str(), folder, taken.name().c_str());
    if (error == EINVAL) error = renamePlain(folder, leaf.c_str(), folder, taken.name().c_str());
    if (error == ENOENT) return {Reason::CopyMissing, 0};
    if (error != 0) return {Reason::RenameFailed, error};
    return {};
}

PutBack putBack(int folder, const PrivateName& taken, const std::string& leaf, int& error) {
    error = renameNoReplace(folder, taken.name().c_str(), folder, leaf.c_str());
    if (error == EINVAL) {
        // No flag to lean on: look first, and accept the small window a plain rename leaves.
        struct stat st {};
        if (::fstatat(folder, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            error = EEXIST;
        else
            error = renamePlain(folder, taken.name().c_str(), folder, leaf.c_str());
    }
    if (error == 0) return PutBack::Back;
    return error == EEXIST ? PutBack::NameTaken : PutBack::Failed;
}

} // namespace vellicor
