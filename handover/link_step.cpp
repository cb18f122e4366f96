// The link and exchange of a replacement by a hard link.
#include "handover/link_step.h"

#include "platform/safe_delete.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace vellicor {
Check linkAllowed(const HeldFile& copy, const HeldFile& kept) {
    if (copy.st.st_dev != kept.st.st_dev) return {Reason::OtherFileSystem, EXDEV};
    errno = 0;
    const long limit = ::fpathconf(kept.file.get(), _PC_LINK_MAX);
    if (limit > 0 && kept.st.st_nlink >= static_cast<nlink_t>(limit))
        return {Reason::LinkLimit, EMLINK};
    if (copy.st.st_uid != kept.st.st_uid || copy.st.st_gid != kept.st.st_gid ||
        copy.st.st_mode != kept.st.st_mode)
        return {Reason::OwnerDiffers, 0};
    return {};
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
    unlinkName(folder, name);
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP)
        return {Reason::NoExchange, error};
    if (error == ENOENT) return {Reason::CopyMissing, 0};
    return {Reason::RenameFailed, error};
}

} // namespace vellicor
