// The window's two modal dialogs, behind a seam so that tests preset their answers instead of
// opening a real dialog.
#pragma once

#include <QString>

class QWidget;

namespace vellicor::ui {

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // The confirmed folder's absolute path, or an empty text when the user cancels or closes.
    virtual QString chooseFolder(QWidget* owner, const QString& title, const QString& start) = 0;
    // The plain message box: no icon, one OK button, the application's title as caption.
    virtual void showMessage(QWidget* owner, const QString& text) = 0;
};

// The desktop's dialogs, unless a test has installed its own.
Dialogs& dialogs();
// Installs dialogs for tests; nullptr brings back the desktop's. Not owned.
void installDialogs(Dialogs* replacement);

// Shows the folder dialog with the given title, starting at startFolder. When the user confirms
// a folder, path receives its full path; otherwise path is left as it is.
void BrowseForFolder(QWidget* owner, const QString& title, const QString& startFolder,
                     QString& path);

} // namespace vellicor::ui
