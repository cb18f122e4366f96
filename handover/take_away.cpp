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
constexpr std::string_view kJournalHeader = "vellicor-journal 1\n";
constexpr char kWayLetters[] = {'d', 't', 'l', 'r'};

bool isHex(std::string_view digits) {
    if (digits.size() != kHexDigits) return false;
    for (const char c : digits)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string journalNameOf(const std::string& privateName) {
    return privateName + std::string(kJournalSuffix);
}

// header, way letter, kept device and inode, then the name's bytes to the end: a name may hold
// any byte but "/" and NUL, a newline too.
std::string journalText(const Journal& journal) {
    std::string text(kJournalHeader);
    text += kWayLetters[static_cast<int>(journal.way)];
    text += ' ' + std::to_string(journal.keptDevice) + ' ' + std::to_string(journal.keptInode);
    text += '\n';
    return text + journal.name;
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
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
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) return std::nullopt;
        if (n == 0) return text;
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > 4096) return std::nullopt; // no journal is this long
    }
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
    if (!text || !text->starts_with(kJournalHeader)) return std::nullopt;
    const std::string_view body = std::string_view(*text).substr(kJournalHeader.size());
    const size_t end = body.find('\n');
    if (end == std::string_view::npos || end < 5) return std::nullopt;
    Journal journal;
    const std::string_view letters(kWayLetters, sizeof kWayLetters);
    const size_t way = letters.find(body[0]);
    if (way == std::string_view::npos || body[1] != ' ') return std::nullopt;
    journal.way = static_cast<Way>(way);
    const char* first = body.data() + 2;
    const char* last = body.data() + end;
    auto [afterDevice, e1] = std::from_chars(first, last, journal.keptDevice);
    if (e1 != std::errc() || afterDevice == last || *afterDevice != ' ') return std::nullopt;
    auto [afterInode, e2] = std::from_chars(afterDevice + 1, last, journal.keptInode);
    if (e2 != std::errc() || afterInode != last) return std::nullopt;
    journal.name.assign(body.substr(end + 1));
    if (journal.name.empty() || journal.name.find('/') != std::string::npos) return std::nullopt;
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
        if (!writeAll(fd.get(), text)) {
            const int error = errno;
            ::unlinkat(folder, journalNameOf(name).c_str(), 0);
            return {Reason::JournalFailed, error};
        }
        out.folder_ = folder;
        out.name_ = std::move(name);
        return {};
    }
    return {Reason::JournalFailed, EEXIST};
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
