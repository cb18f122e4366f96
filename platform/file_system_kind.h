// Telling the kernel's virtual file systems (proc, sysfs, ...) from real ones.
#pragma once

namespace vellicor {

// True when the open folder lies on a kernel pseudo file system that a scan must not enter.
bool onKernelVirtualFileSystem(int folderFd);

} // namespace vellicor
