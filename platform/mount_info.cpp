// Reading overlay mounts out of mountinfo, and finding their layer folders again.
#include "platform/mount_info.h"

#include "platform/unique_fd.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace vellicor {
namespace {

// Turns the overlay lines of mountinfo text into mounts and looks up their layer folders on disk.
// Control runs from overlayMounts, which reads the text, through parseOverlayMounts, which fills
// in device, mount point and layers as given, to resolveLayers, which adds path, device and inode.
// Parsing touches no disk, so it works on a plain string; resolving needs a parsed mount, because
// relative layers are searched for from its mount point. Nothing is shared between calls: the
// state sits in the OverlayMount passed along.
bool isOctal(char c) {
    return c >= '0' && c <= '7';
}

// mountinfo writes space, tab, newline, backslash (and in options, comma) as \ooo.
std::string unescapeOctal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // With "\040" the sum is 0*64 + 4*8 + 0 = 32, a space. A backslash without three octal
        // digits behind it is copied as it stands.
        if (text[i] == '\\' && i + 3 < text.size() && isOctal(text[i + 1]) &&
            isOctal(text[i + 2]) && isOctal(text[i + 3])) {
            out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                            (text[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Keeps empty parts and returns at least one part, even for empty text. The views point into text,
// which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        // At the last part end is npos; the huge length is cut by substr to what remains.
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
        // Runs after the octal pass, so a colon inside a path, written "\134:" in mountinfo,
        // arrives here as "\:" and yields ":" without starting a new layer.
        if (list[i] == '\\' && i + 1 < list.size()) {
            layers.back().push_back(list[++i]);
        } else if (list[i] == ':') {
            layers.emplace_back();
        } else {
            layers.back().push_back(list[i]);
        }
    }
    // Dropping the empty parts of "::" also guarantees that given is never empty, which the later
    // calls of front() rely on.
    std::erase_if(layers, [](const std::string& layer) { return layer.empty(); });
    return layers;
}

void addLayers(OverlayMount& mount, std::string_view option) {
    const size_t equals = option.find('=');
    if (equals == std::string_view::npos) return;
    const std::string_view key = option.substr(0, equals);
    const std::string value = unescapeOctal(option.substr(equals + 1));
    // An empty value would leave a layer with no first character to test for "/".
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
bool parseLine(std::string_view line, OverlayMount& mount) {
    std::vector<std::string_view> fields;
    for (std::string_view field : split(line, ' '))
        if (!field.empty()) fields.push_back(field);
    // Fields 0 to 5 are fixed, so the "-" is sought from 6 on, past a varying number of optional
    // fields. Without optional fields the type is field 7, the source 8 and the super options 9.
    size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (fields.size() < 5 || dash + 3 >= fields.size() || fields[dash + 1] != "overlay")
        return false;
    unsigned major = 0, minor = 0;
    if (std::sscanf(std::string(fields[2]).c_str(), "%u:%u", &major, &minor) != 2) return false;
    mount.device = makedev(major, minor);
    mount.mountPoint = unescapeOctal(fields[4]);
    // Splitting comes before unescaping, so a comma written as "\054" stays inside its option's
    // value.
    for (std::string_view option : split(fields[dash + 3], ',')) addLayers(mount, option);
    return true;
}

// Changes the layer only on success. stat follows links, so device and inode are those of the
// folder a link leads to.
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
        // The extra "/work" makes a match by chance less likely: a base with folders of the right
        // names still fails if the work folder lacks the kernel's own.
        const std::string probe = layer.role == LayerRole::Work ? path + "/work" : path;
        if (::stat(probe.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    }
    return true;
}

// Nearest first, without the path itself: "/a/b/m" gives "/a/b", "/a" and "/". For "/" the list is
// empty.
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
    mount.resolved = false;
    // A mount without recognised layers stays unresolved, as nothing is known of what it is made
    // of.
    if (mount.layers.empty()) return;
    bool relative = false;
    for (const OverlayLayer& layer : mount.layers) relative |= layer.given.front() != '/';
    std::string base;
    if (relative) {
        // The folder the mounting process stood in is not recorded: accept the one ancestor
        // that fits, and none when two do.
        int fitting = 0;
        // The loop goes on after the first fit, since only a full pass shows whether a second
        // ancestor fits too.
        for (const std::string& candidate : ancestors(mount.mountPoint)) {
            if (!fitsBase(mount, candidate)) continue;
            if (++fitting == 1) base = candidate;
        }
        if (fitting != 1) return;
    }
    for (OverlayLayer& layer : mount.layers) {
        const std::string path =
            layer.given.front() == '/' ? layer.given : joined(base, layer.given);
        // Layers identified before the failure keep their path and numbers, so callers must go by
        // resolved and not by a filled path.
        if (!identify(layer, path)) return;
    }
    mount.resolved = true;
}

std::vector<OverlayMount> overlayMounts() {
    std::string text;
    const UniqueFd fd(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    char buffer[16384];
    // The file is read in pieces until end or error. If it could not be opened, text stays empty
    // and parses to no mounts.
    for (ssize_t got; fd && (got = ::read(fd.get(), buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(got));
    std::vector<OverlayMount> mounts = parseOverlayMounts(text);
    for (OverlayMount& mount : mounts) resolveLayers(mount);
    return mounts;
}

} // namespace vellicor
