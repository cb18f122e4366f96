// The names of Trash folders, of a stopped run's leftovers and of files deleted while open.
#include "handover/leftovers.h"

#include "handover/take_away.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>

namespace vellicor {
namespace {

// The empty test carries weight: all_of is true for an empty range, so without it a bare ".Trash-"
// would pass as a Trash folder.
bool allDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The exact length is checked first, which also keeps the offset in the next step inside the name.
// Upper-case hex digits do not match.
bool prefixAndLowerHex(std::string_view name, std::string_view prefix, size_t digits) {
    if (name.size() != prefix.size() + digits || !name.starts_with(prefix)) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Stops at one character, so "/" stays "/" while "/data//" becomes "/data".
std::string_view withoutTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

// The character after the shared start must be a slash: "/mnt/bin/x" is below "/mnt/bin",
// "/mnt/bin2" is not.
bool atOrBelow(std::string_view inner, std::string_view outer) {
    return inner.starts_with(outer) && (inner.size() == outer.size() || inner[outer.size()] == '/');
}

// A character outside this list, such as a space, "~" or "$", makes recoverCommand quote the whole
// path.
bool safeInShell(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("/._+,:=@%-").find(c) != std::string_view::npos;
}

} // namespace

bool isTrashFolder(std::string_view grandparent, std::string_view parent, std::string_view name) {
    constexpr std::string_view kOwnTrash = ".Trash-";
    if (name.starts_with(kOwnTrash) && allDigits(name.substr(kOwnTrash.size()))) return true;
    if (parent == ".Trash" && allDigits(name)) return true;
    return grandparent == ".local" && parent == "share" && name == "Trash";
}

// Tries the known place first, then slides a window of three names along the path and tests it at
// each name, so "/home/u/.local/share/Trash/files/a" matches as soon as "Trash" is reached.
bool liesInTrash(std::string_view folder, std::string_view knownTrash) {
    folder = withoutTrailingSlashes(folder);
    knownTrash = withoutTrailingSlashes(knownTrash);
    if (!knownTrash.empty() && atOrBelow(folder, knownTrash)) return true;
    std::string_view names[3]; // the last three names met, the newest last
    for (size_t at = 0; at <= folder.size();) {
        // With no slash left, find gives npos and min turns it into the path's end; at then passes
        // the size and the loop stops.
        const size_t end = std::min(folder.find('/', at), folder.size());
        const std::string_view name = folder.substr(at, end - at);
        at = end + 1;
        // Skipped names never enter the window, so ".local//share/./Trash" still shows its three
        // names side by side.
        if (name.empty() || name == ".") continue;
        names[0] = names[1];
        names[1] = names[2];
        names[2] = name;
        if (isTrashFolder(names[0], names[1], names[2])) return true;
    }
    return false;
}

std::string dataHomeTrash() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // An empty value is refused here too, as its first character is the closing NUL.
    if (!dataHome || dataHome[0] != '/') return {};
    return std::string(withoutTrailingSlashes(dataHome)) + "/Trash";
}

bool isLeftByStoppedRun(std::string_view name) {
    return isPrivateName(name) || isJournalName(name);
}

bool isDeletedWhileOpen(std::string_view name) {
    return prefixAndLowerHex(name, ".fuse_hidden", 16) || prefixAndLowerHex(name, ".nfs", 24);
}

bool worthNamingAsLeftOver(int folder, std::string_view name) {
    if (isPrivateName(name)) return true;
    if (!isJournalName(name)) return false;
    // The journal's name is the private name plus the suffix. The copy into a string gives fstatat
    // the closing NUL that a string_view does not promise.
    const std::string privateName(name.substr(0, name.size() - kJournalSuffix.size()));
    struct stat st {};
    // Any failure of the look counts as not there, so the journal is then named rather than passed
    // over.
    return ::fstatat(folder, privateName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0;
}

std::string recoverCommand(std::string_view folder) {
    std::string command = "vellicor-cli --recover ";
    if (folder.empty()) return command + "/";
    // A relative path that would read as an option.
    const std::string path = (folder[0] == '-' ? "./" : "") + std::string(folder);
    if (std::all_of(path.begin(), path.end(), safeInShell)) return command + path;
    command += '\'';
    // Nothing can be escaped inside single quotes, so each one closes the quoting, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (const char c : path) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return command + '\'';
}

} // namespace vellicor
