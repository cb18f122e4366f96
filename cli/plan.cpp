// Every field checked with its place named ("groups[2].copies[0].inode"), so a person who
// edited a plan by hand can find what broke it; the file itself judged through the descriptor
// it is read from.
#include "cli/plan.h"

#include "cli/options.h"
#include "cli/path_text.h"
#include "cli/plan_trust.h"
#include "handover/leftovers.h"
#include "platform/subvolume.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace vellicor::cli {
namespace {

using Json = nlohmann::json;

// Turns the JSON text of a plan into checked paths, stamps and groups, then into the tree of
// copies to act on. Reading stops at the first bad field: the helpers throw this exception with
// the field's place, and parsePlan turns it into an error text, so no half-read plan gets out. The
// checks here compare text and numbers without touching the files. Opening the FOLDERs compares
// them with the disk afterwards, and building the tree looks up what a plan does not record, such
// as other names and snapshots.
struct Unusable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The reference points into the document, so it is good only while the document lives.
const Json& member(const Json& object, const char* name, const std::string& where) {
    if (!object.is_object()) throw Unusable(where + " is not an object");
    const auto found = object.find(name);
    if (found == object.end()) throw Unusable(where + " has no \"" + name + "\"");
    return *found;
}

const Json& arrayMember(const Json& object, const char* name, const std::string& where) {
    const Json& value = member(object, name, where);
    if (!value.is_array()) throw Unusable(where + "." + name + " is not a list");
    return value;
}

// Device, inode and times are held as strings. A bare JSON number fails as well, because get_ptr
// gives null for anything but a string.
template <typename Number>
Number decimal(const Json& object, const char* name, const std::string& where) {
    const Json& value = member(object, name, where);
    const std::string* text = value.get_ptr<const std::string*>();
    Number number{};
    if (text) {
        const auto [end, error] =
            std::from_chars(text->data(), text->data() + text->size(), number);
        // All of the text must be used: "12x" stops early, a value too big for Number sets error,
        // and "-1" is no uint64_t.
        if (!text->empty() && error == std::errc() && end == text->data() + text->size())
            return number;
    }
    throw Unusable(where + "." + name + " is not a decimal number in a string");
}

std::string pathOf(const Json& object, const std::string& where) {
    // The raw bytes win over "path", which may be only the readable form of the name. The contains
    // test must come first, as operator[] on a const object needs the key to exist.
    if (object.is_object() && object.contains("path_base64")) {
        const std::string* text = object["path_base64"].get_ptr<const std::string*>();
        // Empty Base64 decodes without error, so an empty result is refused separately.
        if (auto bytes = text ? fromBase64(*text) : std::nullopt; bytes && !bytes->empty())
            return *bytes;
        throw Unusable(where + ".path_base64 is not Base64 of a path");
    }
    const std::string* path = member(object, "path", where).get_ptr<const std::string*>();
    if (!path || path->empty()) throw Unusable(where + ".path is not a path");
    return *path;
}

// The path with "." and empty components dropped; it must be absolute.
std::string cleanAbsolute(std::string_view path) {
    // "/a//./b/" becomes "/a/b", so that equal spellings compare equal as text. A ".." is kept,
    // because dropping it together with the name before it could change the meaning where that
    // name is a symbolic link.
    std::string clean;
    for (size_t at = 0; at < path.size();) {
        const size_t slash = std::min(path.find('/', at), path.size());
        const std::string_view part = path.substr(at, slash - at);
        if (!part.empty() && part != ".") {
            clean += '/';
            clean += part;
        }
        at = slash + 1;
    }
    return clean.empty() ? "/" : clean;
}

// Compares whole components: "a/../b" climbs, "a..b" does not. A ".." that would stay inside
// counts too, since links make the text no proof of where it leads.
bool climbs(std::string_view relative) {
    for (size_t at = 0; at <= relative.size();) {
        const size_t slash = std::min(relative.find('/', at), relative.size());
        if (relative.substr(at, slash - at) == "..") return true;
        at = slash + 1;
    }
    return false;
}

std::string absolutePathOf(const Json& object, const std::string& where) {
    const std::string path = pathOf(object, where);
    if (!path.starts_with('/')) throw Unusable(where + ".path is not an absolute path: " + path);
    return cleanAbsolute(path);
}

std::string placeOf(const std::string& where, size_t i, const char* list) {
    return where + "." + list + "[" + std::to_string(i) + "]";
}

// Reads one plan per object, as the seen files and used FOLDERs are never cleared. The FOLDERs
// must be read before the groups, because each file is matched against them.
class Reader {
public:
    Plan read(const Json& document) {
        checkFormat(document);
        Plan plan;
        plan.folders = foldersOf(document);
        // Same order as plan.folders, so one index serves roots_, used_ and plan.folders. The -1
        // stands for no descriptor; only the path matters here.
        for (const PlanFolder& folder : plan.folders) roots_.push_back({folder.folder.path, -1});
        const Json& groups = arrayMember(document, "groups", "the plan");
        for (size_t i = 0; i < groups.size(); ++i)
            plan.groups.push_back(groupOf(groups[i], "groups[" + std::to_string(i) + "]"));
        // Known only after every group has been read, since fileOf marks the FOLDERs as it goes.
        for (size_t i = 0; i < plan.folders.size(); ++i) plan.folders[i].holdsFiles = used_[i];
        if (document.contains("keep_in")) plan.keepIn = keepInOf(document);
        if (document.contains("keep")) plan.keep = keepOf(document["keep"]);
        return plan;
    }

private:
    // Runs before any other field is looked at, so a plan of another format is refused for that
    // and not for some field it lacks.
    static void checkFormat(const Json& document) {
        if (!document.is_object()) throw Unusable("the plan is not a JSON object");
        const auto format = document.find("format");
        if (format == document.end())
            throw Unusable("it has no \"format\": it was written by an older vellicor-cli, or "
                           "is no plan; write it again with --json");
        // The type test guards the conversion: a string or 1.0 is refused here with the value
        // shown.
        if (!format->is_number_integer() || format->get<int64_t>() != kPlanFormat)
            throw Unusable("its format is " + format->dump() + ", and this vellicor-cli reads " +
                           "format " + std::to_string(kPlanFormat) + " only");
    }

    std::vector<PlanFolder> foldersOf(const Json& document) {
        // A null or an empty list counts as empty here; anything else that is not a list is left
        // to arrayMember.
        if (!document.contains("folders") || document["folders"].empty())
            throw Unusable("it names no FOLDER (\"folders\"), so nothing says where its files "
                           "may lie");
        const Json& list = arrayMember(document, "folders", "the plan");
        std::vector<PlanFolder> folders;
        for (size_t i = 0; i < list.size(); ++i) {
            const std::string where = "folders[" + std::to_string(i) + "]";
            folders.push_back(
                {{absolutePathOf(list[i], where), decimal<uint64_t>(list[i], "device", where),
                  decimal<uint64_t>(list[i], "inode", where)}});
        }
        // Sized before the first file is read, as confine writes into it by index.
        used_.assign(folders.size(), false);
        return folders;
    }

    PlanGroup groupOf(const Json& object, const std::string& where) {
        PlanGroup group;
        const Json& size = member(object, "size", where);
        // Refuses -1 and 1.5, which the JSON library does not hold as unsigned numbers.
        if (!size.is_number_unsigned()) throw Unusable(where + ".size is not a size in bytes");
        group.size = size.get<int64_t>();
        // An unsigned value of 2^63 or more turns negative in the conversion above and is caught
        // here.
        if (group.size < 0) throw Unusable(where + ".size is not a size in bytes");
        // The kept file is read first, so when a copy repeats it, the message blames the copy and
        // points back to "keep".
        group.keep = fileOf(member(object, "keep", where), where + ".keep");
        const Json& copies = arrayMember(object, "copies", where);
        for (size_t i = 0; i < copies.size(); ++i)
            group.copies.push_back(fileOf(copies[i], placeOf(where, i, "copies")));
        return group;
    }

    // Used for kept files and copies alike, so both must lie below a FOLDER and be named once in
    // the whole plan.
    PlanFile fileOf(const Json& object, const std::string& where) {
        PlanFile file{absolutePathOf(object, where),
                      FileStamp{.Device = decimal<uint64_t>(object, "device", where),
                                .Inode = decimal<uint64_t>(object, "inode", where),
                                .ModTime = decimal<int64_t>(object, "mtime_ns", where),
                                .ChangeTime = decimal<int64_t>(object, "ctime_ns", where)}};
        confine(file.path, where);
        once(file, where);
        return file;
    }

    // Below a FOLDER, and never up out of it.
    void confine(const std::string& path, const std::string& where) {
        const HeldRoot* root = nearestRoot(roots_, path);
        if (!root) {
            // A path equal to a FOLDER gets a message of its own, as "outside every FOLDER" would
            // mislead.
            for (const HeldRoot& folder : roots_)
                if (folder.path == path)
                    throw Unusable(where +
                                   ".path is a FOLDER of the plan, not a file below it: " + path);
            throw Unusable(where + ".path lies outside every FOLDER of the plan: " + path);
        }
        // Being below a FOLDER is judged by text, so "/data/a/../../etc/x" passes as below
        // "/data"; the ".." in the rest, "a/../../etc/x", is what gets it refused.
        if (climbs(*pathBelow(root->path, path)))
            throw Unusable(where + ".path leads up out of its FOLDER through \"..\": " + path);
        // root points into roots_, so the subtraction gives the FOLDER's index.
        used_[static_cast<size_t>(root - roots_.data())] = true;
    }

    // Two hard links of one file have different paths but share device and inode, so a plan that
    // lists both is refused. The maps span all groups, and emplace keeps the first place, which
    // the message names.
    void once(const PlanFile& file, const std::string& where) {
        const auto byPath = seenPaths_.emplace(file.path, where);
        const auto byIdentity =
            seenFiles_.emplace(std::pair{file.stamp.Device, file.stamp.Inode}, where);
        if (!byPath.second)
            throw Unusable(where + " names a file the plan names before, as " +
                           byPath.first->second + " (the same path): " + file.path);
        if (!byIdentity.second)
            throw Unusable(where + " names a file the plan names before, as " +
                           byIdentity.first->second + " (the same device and inode): " + file.path);
    }

    // Unlike FOLDERs, these paths are neither required to be absolute nor cleaned.
    static std::vector<FolderIdentity> keepInOf(const Json& document) {
        std::vector<FolderIdentity> folders;
        const Json& list = arrayMember(document, "keep_in", "the plan");
        for (size_t i = 0; i < list.size(); ++i) {
            const std::string where = "keep_in[" + std::to_string(i) + "]";
            folders.push_back({pathOf(list[i], where), decimal<uint64_t>(list[i], "device", where),
                               decimal<uint64_t>(list[i], "inode", where)});
        }
        return folders;
    }

    static KeepRule keepOf(const Json& value) {
        const std::string* name = value.get_ptr<const std::string*>();
        const auto rule = name ? keepRuleNamed(*name) : std::nullopt;
        if (!rule) throw Unusable("keep is not a rule --keep knows");
        return *rule;
    }

    std::vector<HeldRoot> roots_; // the FOLDERs' paths, to match files against
    // By index of the FOLDER: whether some file of the plan lies in it.
    std::vector<bool> used_;
    // Cleaned path to the place that named it first.
    std::map<std::string, std::string> seenPaths_;
    // Device and inode to the place that named them first.
    std::map<std::pair<uint64_t, uint64_t>, std::string> seenFiles_;
};

PlanReading refused(std::string why) {
    PlanReading reading;
    reading.error = std::move(why);
    return reading;
}

std::string strerrorText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

// On failure the plan keeps its default value, because read throws before the assignment; error
// tells the two cases apart.
PlanReading parsePlan(const std::string& text) {
    PlanReading reading;
    try {
        reading.plan = Reader().read(Json::parse(text));
    } catch (const Json::exception& error) {
        reading.error = std::string("not a JSON document: ") + error.what();
    } catch (const Unusable& error) {
        reading.error = error.what();
    }
    return reading;
}

PlanReading readPlan(const std::string& file) {
    // O_NONBLOCK: a fifo under the name must not hang the open before it is judged.
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd) return refused(strerrorText("cannot open it"));
    // Type, trust and content are all taken from the one open descriptor, so renaming another file
    // over the path in between changes nothing.
    if (::fstat(fd.get(), &st) != 0) return refused(strerrorText("cannot examine it"));
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode))
        return refused("it is neither a regular file nor a pipe");
    PlanTrust trust = judgePlanFile(fd.get(), st, file);
    if (!trust.refusal.empty()) return refused(std::move(trust.refusal));
    // Reads must block again: on a pipe whose writer is slow, a non-blocking read would fail with
    // EAGAIN instead of waiting.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return refused(strerrorText("cannot read it"));
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got == 0) break;
        // A signal cut the read short before any data came; nothing is lost by trying again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return refused(strerrorText("cannot read it"));
        text.append(buffer, static_cast<size_t>(got));
    }
    PlanReading reading = parsePlan(text);
    // Set after parsing, which returns a new reading, so the note is there even when the plan is
    // faulty.
    reading.note = std::move(trust.note);
    return reading;
}

// Stops at the first FOLDER that fails; roots and held may then be partly filled, so error must be
// looked at first.
OpenedFolders openPlanFolders(const Plan& plan) {
    OpenedFolders opened;
    for (const PlanFolder& entry : plan.folders) {
        if (!entry.holdsFiles) continue; // a FOLDER an edit left empty need not be there
        const FolderIdentity& folder = entry.folder;
        // O_PATH gives a handle on the folder without needing permission to list it.
        UniqueFd fd(::open(folder.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0) {
            opened.error = "cannot open its FOLDER '" + folder.path + "': " + std::strerror(errno);
            return opened;
        }
        // The path alone proves little, as another folder may have taken the name; device and
        // inode must both match.
        if (st.st_dev != folder.device || st.st_ino != folder.inode) {
            opened.error = "its FOLDER '" + folder.path +
                           "' is not the folder the plan was made from (device " +
                           std::to_string(folder.device) + ", inode " +
                           std::to_string(folder.inode) + " then; device " +
                           std::to_string(st.st_dev) + ", inode " + std::to_string(st.st_ino) +
                           " now): it was replaced, or a link on its path leads elsewhere now";
            return opened;
        }
        // roots only borrows the descriptor that held owns, so held must live as long as roots is
        // used. The number is taken before the move, which would leave fd without it.
        opened.roots.push_back({folder.path, fd.get()});
        opened.held.push_back(std::move(fd));
    }
    return opened;
}

namespace {

// The plan does not say how many names a file has; the file as it is now does.
bool hasOtherNames(const std::string& path) {
    // lstat looks at the name itself, not at a link's target. A file that cannot be examined
    // counts as having no other names.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && st.st_nlink > 1;
}

// A file of a plan lies in a Trash as its path below its FOLDER says; inside a FOLDER that is
// a Trash or lies in one, files are ordinary, as in a scan of it.
bool inTrashBelowFolder(const std::vector<HeldRoot>& folders, const std::string& path,
                        const std::string& knownTrash) {
    // Only the folder part is judged: for "/a/b/c" that is "/a/b".
    const size_t cut = path.rfind('/');
    if (cut == std::string::npos) return false;
    const HeldRoot* folder = nearestRoot(folders, path);
    if (folder && liesInTrash(folder->path, knownTrash)) return false;
    return liesInTrash(std::string_view(path).substr(0, cut), knownTrash);
}

// Whether the files of each device lie in a read-only snapshot (a btrfs subvolume has a device
// of its own), asked once per device through the folder of a file that shows it still.
class SnapshotDevices {
public:
    bool holds(const PlanFile& file) {
        const uint64_t device = file.stamp.Device;
        // One btrfs answer holds for the whole device, so later files of it cost no further open.
        if (const auto known = answers_.find(device); known != answers_.end()) return known->second;
        const size_t cut = file.path.rfind('/');
        // For "/x" the cut is 0, and the folder is "/" rather than an empty path.
        const std::string folder = cut == 0 ? std::string("/") : file.path.substr(0, cut);
        const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat st {};
        // Unanswered, the next file of the device asks again; this one the hand-over refuses.
        if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_dev != device) return false;
        return answers_[device] = inReadOnlySubvolume(fd.get());
    }

private:
    std::map<uint64_t, bool> answers_;
};

void addFile(TFileList& files, const PlanFile& file, int64_t size,
             const std::vector<HeldRoot>& folders, const std::string& knownTrash,
             SnapshotDevices& snapshots) {
    TFileItem& item = files.Add(file.path, size, file.stamp);
    item.OtherNames = hasOtherNames(file.path);
    item.InTrash = inTrashBelowFolder(folders, file.path, knownTrash);
    item.InSnapshot = snapshots.holds(file);
    // The last component alone: paths of a plan are absolute, so rfind finds a slash.
    item.DeletedWhileOpen = isDeletedWhileOpen(file.path.substr(file.path.rfind('/') + 1));
}

} // namespace

void buildCopyTree(const Plan& plan, TFileTree& copyTree) {
    const std::string knownTrash = dataHomeTrash();
    SnapshotDevices snapshots;
    std::vector<HeldRoot> folders;
    for (const PlanFolder& entry : plan.folders) folders.push_back({entry.folder.path, -1});
    for (const PlanGroup& group : plan.groups) {
        // Tested before AddGroup, so a group an edit left without copies adds no group to the
        // tree.
        if (group.copies.empty()) continue;
        TFileList& files = copyTree.AddGroup().Files;
        for (const PlanFile& copy : group.copies)
            addFile(files, copy, group.size, folders, knownTrash, snapshots);
        // The kept file goes in last, after all copies of its group.
        addFile(files, group.keep, group.size, folders, knownTrash, snapshots);
    }
}

// Cleans a folder the way parsing cleans the plan's FOLDERs, so the two can be compared as text:
// "./a" in "/home" gives "/home/a". No link is resolved and ".." stays.
std::optional<std::string> planFolderPath(std::string_view folder) {
    if (folder.starts_with('/') || folder.empty()) return cleanAbsolute(folder);
    // With a null buffer getcwd allocates the text itself, so it must go back through free.
    const std::unique_ptr<char, decltype(&std::free)> here(::getcwd(nullptr, 0), &std::free);
    // Fails, for example, when the current folder has been removed.
    if (!here) return std::nullopt;
    return cleanAbsolute(std::string(here.get()) + "/" + std::string(folder));
}

} // namespace vellicor::cli
