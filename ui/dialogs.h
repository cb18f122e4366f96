// The window's modal dialogs, behind a seam so that tests preset their answers instead of
// opening a real dialog.
#pragma once

#include <QString>
#include <memory>

class QFileDialog;
class QMessageBox;
class QWidget;

namespace vellicor::ui {

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // The confirmed folder's absolute path, or an empty text when the user cancels or closes.
    virtual QString chooseFolder(QWidget* owner, const QString& title, const QString& start) = 0;
    // The plain message box: no icon, one OK button, the application's title as caption.
    virtual void showMessage(QWidget* owner, const QString& text) = 0;
    // A yes-or-no question; true only for yes.
    virtual bool ask(QWidget* owner, const QString& question) = 0;
};

// The desktop's dialogs, unless a test has installed its own.
Dialogs& dialogs();
// Installs dialogs for tests; nullptr brings back the desktop's. Not owned.
void installDialogs(Dialogs* replacement);

// Qt's own folder dialog, never the desktop's (which ignores both the translations and the
// read-only option): folders only, read-only (no "Create New Folder"), opening at start.
void configureFolderDialog(QFileDialog& dialog, const QString& title, const QString& start);
// The plain message box, named for what it says.
std::unique_ptr<QMessageBox> makeMessageBox(const QString& text);
// The question box: "Да" and "Нет", no the default.
std::unique_ptr<QMessageBox> makeQuestionBox(const QString& question);

// The folder as it really is, without links (Delete copies follows none on a path, so a folder
// named through one would see every copy refused); absolute and clean when it does not exist.
QString realFolder(const QString& folder);
// The folder field's text for a folder's path: the path ending in exactly one "/".
QString folderFieldText(const QString& folder);

// Shows the folder dialog with the given title, starting at startFolder. When the user confirms
// a folder, path receives its full path; otherwise path is left as it is.
void BrowseForFolder(QWidget* owner, const QString& title, const QString& startFolder,
                     QString& path);

} // namespace vellicor::ui
