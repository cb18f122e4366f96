// The file system's type from fstatfs decides whether FIEMAP is worth asking.
#include "handover/freed_space.h"

#include "platform/file_attributes.h"

#include <linux/magic.h>
#include <sys/vfs.h>

namespace vellicor {
namespace {

constexpr auto kCifsMagic = 0xFF534D42;
constexpr auto kSmb2Magic = 0xFE534D42;
constexpr auto kFuseMagic = 0x65735546;

enum class Sharing : uint8_t { Never, Ask, CannotTell };

Sharing sharingOf(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return Sharing::CannotTell;
    // f_type is a signed word whose width varies by platform; as unsigned long it can match
    // 0xFF534D42, which a signed 32-bit value cannot hold.
    switch (static_cast<unsigned long>(fs.f_type)) {
    case BTRFS_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC: // passes FIEMAP to the layer's file
    case kCifsMagic:
    case kSmb2Magic:
        return Sharing::Ask;
    case kFuseMagic:
    case NFS_SUPER_MAGIC:
        return Sharing::CannotTell;
    // Ends as Certain without any extent being read, so a file system that can share extents needs
    // a case above.
    default:
        return Sharing::Never;
    }
}

} // namespace

// Certain speaks for the extents alone: unlinkTaken still turns it into OtherNames when links
// remain after the unlink.
Freeing extentsFreeing(int fd, uint64_t size) {
    switch (sharingOf(fd)) {
    case Sharing::Never:
        return Freeing::Certain;
    case Sharing::CannotTell:
        return Freeing::Unknown;
    case Sharing::Ask:
        break;
    }
    const ExtentsReading extents = readExtents(fd, size);
    // A failed reading proves nothing about sharing, so its shared flag is not consulted.
    if (extents.error != 0) return Freeing::Unknown;
    return extents.shared ? Freeing::SharedExtents : Freeing::Certain;
}

} // namespace vellicor
