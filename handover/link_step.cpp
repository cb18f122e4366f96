// The link and exchange of a replacement by a hard link.
#include "handover/link_step.h"

#include "platform/file_attributes.h"
#include "platform/safe_delete.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vellicor {
namespace {

// The inode flags a link would carry to the copy's name or take from it, as lsattr names them.
constexpr std::pair<unsigned, const char*> kFlagsThatMatter[] = {
    {FS_IMMUTABLE_FL, "i"}, {FS_APPEND_FL, "a"}, {FS_NOCOW_FL, "C"}};

// Who may read, write or run a file, and as whom: the ACL (in both its forms), file
// capabilities and security labels, and what only the system's administrator sees.
bool bearsRights(const std::string& name) {
    return name == "system.posix_acl_access" || name == "system.nfs4_acl" ||
           name.starts_with("security.") || name.starts_with("trusted.");
}

Check flagsDiffer(int copyFd, int keptFd) {
    const FlagsReading copy = readInodeFlags(copyFd), kept = readInodeFlags(keptFd);
    if (copy.error || kept.error)
        return {Reason::AttributesUnreadable, copy.error ? copy.error : kept.error};
    for (const auto& [flag, letter] : kFlagsThatMatter)
        if ((copy.flags ^ kept.flags) & flag) return {Reason::InodeFlagsDiffer, 0, letter};
    return {};
}

const FileAttribute* find(const std::vector<FileAttribute>& attributes, const std::string& name) {
    const auto at = std::lower_bound(
        attributes.begin(), attributes.end(), name,
        [](const FileAttribute& attribute, const std::string& n) { return attribute.name < n; });
    return at != attributes.end() && at->name == name ? &*at : nullptr;
}

// Whether other holds name with the same value.
bool holdsSame(const std::vector<FileAttribute>& other, const FileAttribute& attribute) {
    const FileAttribute* there = find(other, attribute.name);
    return there && there->value == attribute.value;
}

// The first difference by name: rights on either side, then user.* attributes of the copy's
// that the link would take from its name (the kept file's own extra ones, such as a
// download's origin, only come to it).
Check attributesDiffer(int copyFd, int keptFd) {
    const AttributesReading copy = readAttributes(copyFd), kept = readAttributes(keptFd);
    if (copy.error || kept.error)
        return {Reason::AttributesUnreadable, copy.error ? copy.error : kept.error};
    const FileAttribute* first = nullptr;
    for (const auto& [side, other] : {std::pair{&copy, &kept}, std::pair{&kept, &copy}})
        for (const FileAttribute& attribute : side->attributes)
            if (bearsRights(attribute.name) && !holdsSame(other->attributes, attribute) &&
                (!first || attribute.name < first->name))
                first = &attribute;
    if (first) return {Reason::RightsDiffer, 0, first->name};
    for (const FileAttribute& attribute : copy.attributes)
        if (attribute.name.starts_with("user.") && !holdsSame(kept.attributes, attribute))
            return {Reason::UserAttributeLost, 0, attribute.name};
    return {};
}

} // namespace

Check linkAllowed(const HeldFile& copy, const HeldFile& kept) {
    if (copy.st.st_dev != kept.st.st_dev) return {Reason::OtherFileSystem, EXDEV};
    errno = 0;
    const long limit = ::fpathconf(kept.file.get(), _PC_LINK_MAX);
    if (limit > 0 && kept.st.st_nlink >= static_cast<nlink_t>(limit))
        return {Reason::LinkLimit, EMLINK};
    if (copy.st.st_uid != kept.st.st_uid || copy.st.st_gid != kept.st.st_gid ||
        copy.st.st_mode != kept.st.st_mode)
        return {Reason::OwnerDiffers, 0};
    if (Check rights = attributesDiffer(copy.file.get(), kept.file.get())) return rights;
    return flagsDiffer(copy.file.get(), kept.file.get());
}

Check exchangeForLink(int folder, const std::string& leaf, const PrivateName& taken, int keptFd) {
    const char* name = taken.name().c_str();
    if (const int error = linkDescriptor(keptFd, folder, name); error != 0) {
        if (error == EMLINK) return {Reason::LinkLimit, error};
        if (error == EXDEV) return {Reason::OtherFileSystem, error};
        return {Reason::LinkFailed, error};
    }
    const int error = exchangeNames(folder, name, leaf.c_str());
    if (error == 0) return {};
    // The exchange failed, so the private name still holds the new link, not the copy.
    unlinkName(folder, name);
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP)
        return {Reason::NoExchange, error};
    if (error == ENOENT) return {Reason::CopyMissing, 0};
    return {Reason::RenameFailed, error};
}

} // namespace vellicor
