// The owner, mode and access ACL of a plan, read through its descriptor, so that the file
// judged is the file read.
#include "cli/plan_trust.h"

#include "platform/unique_fd.h"

#include <acl/libacl.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <sys/acl.h>
#include <unistd.h>
#include <vector>

namespace vellicor::cli {
namespace {

std::optional<std::string> userNamed(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return std::string(found->pw_name);
}

std::string userText(uid_t uid) {
    const std::string number = "uid " + std::to_string(uid);
    const auto name = userNamed(uid);
    return name ? *name + " (" + number + ")" : number;
}

std::string groupText(gid_t gid) {
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    const std::string number = "gid " + std::to_string(gid);
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return number;
    return std::string(found->gr_name) + " (" + number + ")";
}

// The user's own private group: named as the user, and no one else listed in it. (A group
// database too large for the buffer counts as no private group.)
bool isPrivateGroup(gid_t gid, uid_t user) {
    const auto name = userNamed(user);
    std::vector<char> buffer(65536);
    group entry{};
    group* found = nullptr;
    if (!name || ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        *name != found->gr_name)
        return false;
    for (char** member = found->gr_mem; *member; ++member)
        if (*name != *member) return false;
    return true;
}

std::string modeText(mode_t mode) {
    char text[16];
    std::snprintf(text, sizeof text, "mode %04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Who the access ACL lets write, beyond the owner: write in an entry counts only where the
// mask lets it through, as the kernel decides.
struct AclWriters {
    bool extended = false;
    bool owningGroup = false;
    std::vector<uid_t> users;
    std::vector<gid_t> groups;
    int error = 0; // errno when the ACL could not be read
};

class AclHandle {
public:
    explicit AclHandle(acl_t acl) : acl_(acl) {}
    ~AclHandle() {
        if (acl_) acl_free(acl_);
    }
    AclHandle(const AclHandle&) = delete;
    AclHandle& operator=(const AclHandle&) = delete;
    acl_t get() const { return acl_; }

private:
    acl_t acl_;
};

struct AclEntry {
    acl_tag_t tag = ACL_UNDEFINED_TAG;
    bool write = false;
    id_t id = 0; // ACL_USER, ACL_GROUP
};

std::vector<AclEntry> entriesOf(acl_t acl) {
    std::vector<AclEntry> entries;
    acl_entry_t entry{};
    for (int more = acl_get_entry(acl, ACL_FIRST_ENTRY, &entry); more == 1;
         more = acl_get_entry(acl, ACL_NEXT_ENTRY, &entry)) {
        AclEntry read;
        acl_permset_t permissions{};
        if (acl_get_tag_type(entry, &read.tag) != 0 || acl_get_permset(entry, &permissions) != 0)
            continue;
        read.write = acl_get_perm(permissions, ACL_WRITE) == 1;
        if (read.tag == ACL_USER || read.tag == ACL_GROUP) {
            void* qualifier = acl_get_qualifier(entry);
            if (!qualifier) continue;
            read.id = *static_cast<id_t*>(qualifier);
            acl_free(qualifier);
        }
        entries.push_back(read);
    }
    return entries;
}

AclWriters aclWriters(int fd) {
    AclWriters writers;
    const int extended = acl_extended_fd(fd);
    if (extended <= 0) {
        // No ACL, or a file system (or a pipe) that keeps none.
        if (extended < 0 && errno != ENOTSUP && errno != ENODATA) writers.error = errno;
        return writers;
    }
    const AclHandle acl(acl_get_fd(fd));
    if (!acl.get()) {
        writers.error = errno;
        return writers;
    }
    writers.extended = true;
    const std::vector<AclEntry> entries = entriesOf(acl.get());
    bool maskWrites = true;
    for (const AclEntry& entry : entries)
        if (entry.tag == ACL_MASK) maskWrites = entry.write;
    for (const AclEntry& entry : entries) {
        if (!entry.write || !maskWrites) continue;
        if (entry.tag == ACL_GROUP_OBJ) writers.owningGroup = true;
        if (entry.tag == ACL_USER) writers.users.push_back(entry.id);
        if (entry.tag == ACL_GROUP) writers.groups.push_back(entry.id);
    }
    return writers;
}

// The first check the plan fails, worded; empty when it passes them all.
std::string failedCheck(int fd, const struct stat& st) {
    const uid_t user = ::geteuid();
    if (st.st_uid != user && st.st_uid != 0)
        return "it belongs to " + userText(st.st_uid) + ", and only a plan of " +
               (user == 0 ? std::string("root's") : "your own (" + userText(user) + ") or root's") +
               " is used";
    if (st.st_mode & S_IWOTH) return "others may write it (" + modeText(st.st_mode) + ")";
    const AclWriters acl = aclWriters(fd);
    if (acl.error != 0) return std::string("cannot read its ACL: ") + std::strerror(acl.error);
    const bool groupWrites = acl.extended ? acl.owningGroup : (st.st_mode & S_IWGRP) != 0;
    if (groupWrites && !isPrivateGroup(st.st_gid, user))
        return "its group " + groupText(st.st_gid) + " may write it (" + modeText(st.st_mode) +
               "), and that group is not your own private group";
    for (const uid_t other : acl.users)
        if (other != user && other != 0)
            return "its access ACL lets user " + userText(other) + " write it";
    for (const gid_t other : acl.groups)
        if (!isPrivateGroup(other, user))
            return "its access ACL lets group " + groupText(other) + " write it";
    return {};
}

std::string folderOf(const std::string& path) {
    const size_t cut = path.rfind('/');
    if (cut == std::string::npos) return ".";
    return cut == 0 ? "/" : path.substr(0, cut);
}

// A file made with mode 0600 beside the plan, examined and removed at once: without a name
// where the file system allows it, else under a name no other program uses.
UniqueFd probeBeside(const std::string& folder, int& error) {
    UniqueFd probe(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (probe || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
        error = probe ? 0 : errno;
        return probe;
    }
    std::string name = folder + "/.vellicor-probe-XXXXXX";
    probe.reset(::mkostemp(name.data(), O_CLOEXEC));
    error = probe ? 0 : errno;
    if (probe) ::unlink(name.c_str());
    return probe;
}

struct ModesKept {
    bool kept = true;
    std::string seen; // what the probe read back, where it was not what was made
    int error = 0;    // errno when no probe could be made
};

ModesKept modesKept(const std::string& path, dev_t device) {
    ModesKept answer;
    const UniqueFd probe = probeBeside(folderOf(path), answer.error);
    struct stat st {};
    if (!probe) return answer;
    (void)::fchmod(probe.get(), 0600); // whatever the umask took away
    if (::fstat(probe.get(), &st) != 0 || st.st_dev != device) return answer;
    if ((st.st_mode & 07777) == 0600 && st.st_uid == ::geteuid()) return answer;
    answer.kept = false;
    answer.seen = modeText(st.st_mode) + ", owner " + userText(st.st_uid);
    return answer;
}

} // namespace

PlanTrust judgePlanFile(int fd, const struct stat& st, const std::string& path) {
    std::string failed = failedCheck(fd, st);
    if (failed.empty() || !S_ISREG(st.st_mode)) return {std::move(failed), {}};
    const ModesKept modes = modesKept(path, st.st_dev);
    if (!modes.kept)
        return {{},
                "the file system of the plan '" + path +
                    "' keeps no owners or modes (a file made there with mode 0600 reads back as " +
                    modes.seen + "): its owner, mode and ACL are not checked"};
    if (modes.error != 0)
        failed += std::string(" (no file could be made beside it to tell whether its file "
                              "system keeps modes: ") +
                  std::strerror(modes.error) + ")";
    return {std::move(failed), {}};
}

} // namespace vellicor::cli
