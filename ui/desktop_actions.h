// What the window asks of the desktop for a found file: open it, or show it in the file
// manager. Behind a seam, so that tests see the requests instead of starting programs.
#pragma once

#include <string>

namespace vellicor::ui {

class DesktopActions {
public:
    virtual ~DesktopActions() = default;
    // With the desktop's default application for the file.
    virtual void openFile(const std::string& path) = 0;
    // In the file manager with the file selected where one offers that (freedesktop
    // FileManager1 over D-Bus); else its folder with the desktop's default for folders, unless
    // that default is this program. False when nothing could show it.
    virtual bool showInFolder(const std::string& path) = 0;
};

DesktopActions& desktopActions();
// For tests; nullptr brings back the desktop's. Not owned.
void installDesktopActions(DesktopActions* replacement);

// The engine raises the soft limit of open files for its own use; programs started from the
// window get back the limit the process started with (restoreOriginalDescriptorLimit, between
// fork and exec).

} // namespace vellicor::ui
