// Reading mounts out of mountinfo, and finding overlay layer folders again.
#include "platform/mount_info.h"

#include "platform/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace vellicor {
namespace {

// Turns mountinfo text into two forms: a table of mounts sorted by id, and a list of overlay
// mounts with their layer folders. Both pass each line through splitLine and then parseEntry, and
// a line that either refuses is dropped. Overlay mounts first carry only the paths given in their
// options; resolveLayers must run on them before a layer's path, device and inode mean anything.
// The table keeps its text because overlay options are parsed from it again and are not part of a
// MountEntry.
bool isOctal(char c) {
    return c >= '0' && c <= '7';
}

// mountinfo writes space, tab, newline, backslash (and in options, comma) as \ooo.
std::string unescapeOctal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // All three digits must be there, or the backslash stays as it is. "\040" gives 0 * 64 + 4
        // * 8 + 0 = 32, a space.
        if (text[i] == '\\' && i + 3 < text.size() && isOctal(text[i + 1]) &&
            isOctal(text[i + 2]) && isOctal(text[i + 3])) {
            out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                            (text[i + 3] - '0')));
            // Steps over the digits, so a decoded backslash is not read as the start of another
            // escape: "\134040" becomes the four characters "\040".
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        // At the last part end is npos, and substr cuts the oversized count to what is left.
        // Neighbouring separators give empty parts, and empty text gives one.
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// A lowerdir list: layers joined by ":", a ":" or "\" within a path escaped by "\"; an empty
// part ("::") marks where data-only layers begin.
std::vector<std::string> splitLowerLayers(std::string_view list) {
    std::vector<std::string> layers(1);
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] == '\\' && i + 1 < list.size()) {
            // The escaped character is taken as it is, so "a\:b:c" gives "a:b" and "c". A
            // backslash at the very end has nothing to escape and is kept.
            layers.back().push_back(list[++i]);
        } else if (list[i] == ':') {
            layers.emplace_back();
        } else {
            layers.back().push_back(list[i]);
        }
    }
    // Later steps call given.front(), which needs every layer path to be non-empty.
    std::erase_if(layers, [](const std::string& layer) { return layer.empty(); });
    return layers;
}

void addLayers(OverlayMount& mount, std::string_view option) {
    const size_t equals = option.find('=');
    if (equals == std::string_view::npos) return;
    const std::string_view key = option.substr(0, equals);
    // Unescaped only now, after the options were split at commas, so a comma written as \054 stays
    // inside its path. For lower layers a second level of escapes remains: "\134:" becomes "\:"
    // here, and splitLowerLayers makes that a plain ":".
    const std::string value = unescapeOctal(option.substr(equals + 1));
    if (value.empty()) return;
    if (key == "upperdir") {
        mount.layers.push_back({LayerRole::Upper, value, {}, 0, 0});
    } else if (key == "workdir") {
        mount.layers.push_back({LayerRole::Work, value, {}, 0, 0});
    } else if (key == "lowerdir" || key == "lowerdir+" || key == "datadir+") {
        for (std::string& layer : splitLowerLayers(value))
            mount.layers.push_back({LayerRole::Lower, std::move(layer), {}, 0, 0});
    }
}

// One line: ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER.
struct Fields {
    // Views into the line, so its text must outlive them.
    std::vector<std::string_view> all;
    size_t dash = 0; // the "-" before TYPE
};

bool splitLine(std::string_view line, Fields& fields) {
    for (std::string_view field : split(line, ' '))
        if (!field.empty()) fields.all.push_back(field);
    fields.dash = 6;
    while (fields.dash < fields.all.size() && fields.all[fields.dash] != "-") ++fields.dash;
    // TYPE, SOURCE and SUPER must follow the dash, which lets callers index up to dash + 3
    // unchecked. Without a dash the search stops at or past the end, and this fails.
    return fields.all.size() >= 5 && fields.dash + 3 < fields.all.size();
}

bool parseEntry(const Fields& fields, MountEntry& entry) {
    unsigned major = 0, minor = 0;
    // sscanf needs terminated strings, which the views are not.
    const std::string id(fields.all[0]), device(fields.all[2]);
    if (std::sscanf(id.c_str(), "%" SCNu64, &entry.id) != 1 ||
        std::sscanf(device.c_str(), "%u:%u", &major, &minor) != 2)
        return false;
    // The same encoding as st_dev, so the value can be compared with what stat gives.
    entry.device = makedev(major, minor);
    entry.root = unescapeOctal(fields.all[3]);
    entry.point = unescapeOctal(fields.all[4]);
    entry.type = fields.all[fields.dash + 1];
    return true;
}

bool parseLine(std::string_view line, OverlayMount& mount) {
    Fields fields;
    MountEntry entry;
    // splitLine has to come first: only its success makes the indexes used after it valid.
    if (!splitLine(line, fields) || fields.all[fields.dash + 1] != "overlay" ||
        !parseEntry(fields, entry))
        return false;
    mount.device = entry.device;
    mount.mountPoint = std::move(entry.point);
    for (std::string_view option : split(fields.all[fields.dash + 3], ','))
        addLayers(mount, option);
    return true;
}

// Follows links, and changes the layer only when the path leads to a folder.
bool identify(OverlayLayer& layer, const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    layer.path = path;
    layer.device = st.st_dev;
    layer.inode = st.st_ino;
    return true;
}

std::string joined(const std::string& base, const std::string& relative) {
    return base.empty() || base.back() == '/' ? base + relative : base + "/" + relative;
}

// Whether every layer exists below base, the work folder with the kernel's "work" in it.
bool fitsBase(const OverlayMount& mount, const std::string& base) {
    struct stat st {};
    for (const OverlayLayer& layer : mount.layers) {
        const std::string path =
            layer.given.front() == '/' ? layer.given : joined(base, layer.given);
        const std::string probe = layer.role == LayerRole::Work ? path + "/work" : path;
        if (::stat(probe.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    }
    return true;
}

// The folders above path, nearest first and without path itself: "/mnt/a/b" gives "/mnt/a", "/mnt"
// and "/". The path must be absolute, since the loop ends on reaching "/".
std::vector<std::string> ancestors(const std::string& path) {
    std::vector<std::string> out;
    std::string at = path;
    while (at.size() > 1) {
        const size_t cut = at.rfind('/');
        at = cut == 0 ? "/" : at.substr(0, cut);
        out.push_back(at);
    }
    return out;
}

} // namespace

std::vector<OverlayMount> parseOverlayMounts(std::string_view mountinfo) {
    std::vector<OverlayMount> mounts;
    for (std::string_view line : split(mountinfo, '\n')) {
        OverlayMount mount;
        if (parseLine(line, mount)) mounts.push_back(std::move(mount));
    }
    return mounts;
}

void resolveLayers(OverlayMount& mount) {
    // Cleared first, so that every early return below leaves the mount unresolved.
    mount.resolved = false;
    if (mount.layers.empty()) return;
    bool relative = false;
    for (const OverlayLayer& layer : mount.layers) relative |= layer.given.front() != '/';
    std::string base;
    if (relative) {
        // The folder the mounting process stood in is not recorded: accept the one ancestor
        // that fits, and none when two do.
        int fitting = 0;
        for (const std::string& candidate : ancestors(mount.mountPoint)) {
            if (!fitsBase(mount, candidate)) continue;
            // The search goes on after the first fit, because only a full pass shows whether a
            // second ancestor fits too.
            if (++fitting == 1) base = candidate;
        }
        if (fitting != 1) return;
    }
    for (OverlayLayer& layer : mount.layers) {
        const std::string path =
            layer.given.front() == '/' ? layer.given : joined(base, layer.given);
        // Layers before the failing one keep what was found for them, so callers must go by
        // resolved and not by a filled path.
        if (!identify(layer, path)) return;
    }
    mount.resolved = true;
}

MountTable MountTable::parse(std::string_view mountinfo) {
    MountTable table;
    table.text_.assign(mountinfo);
    for (std::string_view line : split(table.text_, '\n')) {
        Fields fields;
        MountEntry entry;
        if (splitLine(line, fields) && parseEntry(fields, entry))
            table.mounts_.push_back(std::move(entry));
    }
    // byId searches by halves and relies on this order.
    std::sort(table.mounts_.begin(), table.mounts_.end(),
              [](const MountEntry& a, const MountEntry& b) { return a.id < b.id; });
    // Text without one usable line counts as unreadable, not as a table with no mounts.
    table.readable_ = !table.mounts_.empty();
    return table;
}

MountTable MountTable::read() {
    std::string text;
    const UniqueFd fd(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    char buffer[16384];
    ssize_t got = 0;
    while (fd &&
           ((got = ::read(fd.get(), buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)))
        if (got > 0) text.append(buffer, static_cast<size_t>(got));
    // A read that fails midway discards the text already gathered; a partial table would make
    // existing mounts look absent.
    if (!fd || got < 0) return MountTable();
    return parse(text);
}

// The search stops at the first id not below the one asked for, so it must still be compared:
// among 21, 25 and 30, asking for 26 lands on 30 and gives null. The pointer is into the table and
// lasts no longer than it.
const MountEntry* MountTable::byId(uint64_t id) const {
    const auto at =
        std::lower_bound(mounts_.begin(), mounts_.end(), id,
                         [](const MountEntry& entry, uint64_t id) { return entry.id < id; });
    return at != mounts_.end() && at->id == id ? &*at : nullptr;
}

std::vector<OverlayMount> overlayMounts(const MountTable& table) {
    std::vector<OverlayMount> mounts = parseOverlayMounts(table.text());
    for (OverlayMount& mount : mounts) resolveLayers(mount);
    return mounts;
}

std::vector<OverlayMount> overlayMounts() {
    return overlayMounts(MountTable::read());
}

} // namespace vellicor
