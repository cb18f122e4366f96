// What the window asks of the desktop for a found file: open it, or show it in the file
// manager. Behind a seam, so that tests see the requests instead of starting programs.
#pragma once

#include <functional>
#include <string>

namespace vellicor::ui {

// Why the desktop opened nothing.
enum class DesktopRefusal {
    NoProgram, // nothing to open it with: no opener installed, or none that takes this file
    Missing,   // the file or folder is no longer there
};
using OnRefusal = std::function<void(DesktopRefusal)>;

class DesktopActions {
public:
    virtual ~DesktopActions() = default;
    // With the desktop's default application for the file. refused runs on the window's thread,
    // once the desktop has answered (maybe after this returns), when it opened nothing.
    virtual void openFile(const std::string& path, OnRefusal refused) = 0;
    // In the file manager with the file selected where one offers that (freedesktop
    // FileManager1 over D-Bus); else its folder with the desktop's default for folders, unless
    // that default is this program. refused as for openFile.
    virtual void showInFolder(const std::string& path, OnRefusal refused) = 0;
};

DesktopActions& desktopActions();
// For tests; nullptr brings back the desktop's. Not owned.
void installDesktopActions(DesktopActions* replacement);

// The engine raises the soft limit of open files for its own use; programs started from the
// window get back the limit the process started with (restoreOriginalDescriptorLimit, between
// fork and exec).

} // namespace vellicor::ui
