// The desktop's folder dialog and message box, and the seam that replaces them in tests.
#include "ui/dialogs.h"

#include "readouts/folder_field.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

namespace vellicor::ui {

namespace {

// Shows the application's modal dialogs and turns chosen folders into usable paths. Callers go
// through dialogs(), which picks the installed replacement or else the desktop's implementation.
// BrowseForFolder passes the chosen folder through realFolder before handing it back. The
// configure and make functions only build dialogs; running them is left to the class here.
class DesktopDialogs final : public Dialogs {
public:
    QString chooseFolder(QWidget* owner, const QString& title, const QString& start) override {
        QFileDialog dialog(owner);
        configureFolderDialog(dialog, title, start);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
        return dialog.selectedFiles().constFirst();
    }

    void showMessage(QWidget*, const QString& text) override { makeMessageBox(text)->exec(); }
    bool ask(QWidget*, const QString& question) override {
        return makeQuestionBox(question)->exec() == QMessageBox::Yes;
    }
};

// Null selects the desktop's dialogs. A replacement must stay alive until another installDialogs
// call takes it out.
Dialogs* installed = nullptr;

} // namespace

void configureFolderDialog(QFileDialog& dialog, const QString& title, const QString& start) {
    dialog.setWindowTitle(title);
    dialog.setFileMode(QFileDialog::Directory);
    // setOptions replaces the whole option set, so all three flags have to be given together.
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog |
                      QFileDialog::ReadOnly);
    dialog.setDirectory(start);
}

std::unique_ptr<QMessageBox> makeMessageBox(const QString& text) {
    // No parent: Qt centres a parentless dialog on the screen; it is still modal to the whole
    // application.
    auto box = std::make_unique<QMessageBox>(
        QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok);
    box->setWindowModality(Qt::ApplicationModal);
    box->setAccessibleName(text);
    return box;
}

std::unique_ptr<QMessageBox> makeQuestionBox(const QString& question) {
    auto box = std::make_unique<QMessageBox>(QMessageBox::Question,
                                             QGuiApplication::applicationDisplayName(), question,
                                             QMessageBox::Yes | QMessageBox::No);
    box->setWindowModality(Qt::ApplicationModal);
    // Enter pressed straight away answers no, so agreeing takes a deliberate choice.
    box->setDefaultButton(QMessageBox::No);
    box->button(QMessageBox::Yes)->setText(QStringLiteral("Да"));
    box->button(QMessageBox::No)->setText(QStringLiteral("Нет"));
    box->setAccessibleName(question);
    return box;
}

Dialogs& dialogs() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static DesktopDialogs desktop;
    return installed ? *installed : desktop;
}

void installDialogs(Dialogs* replacement) {
    installed = replacement;
}

void BrowseForFolder(QWidget* owner, const QString& title, const QString& startFolder,
                     QString& path) {
    const QString chosen = dialogs().chooseFolder(owner, title, startFolder);
    // An empty answer means cancelled, so path is written only for a real choice; Button2Click
    // relies on this by passing an empty path and testing it afterwards.
    if (!chosen.isEmpty()) path = realFolder(chosen);
}

QString realFolder(const QString& folder) {
    // canonicalFilePath resolves links and dots, but gives an empty text for a path that does not
    // exist.
    const QString real = QFileInfo(folder).canonicalFilePath();
    // The fallback works on the text alone: a missing "/a/../b" becomes "/b", and a relative path
    // is first joined to the current directory.
    return real.isEmpty() ? QDir::cleanPath(QDir(folder).absolutePath()) : real;
}

QString folderFieldText(const QString& folder) {
    // The vellicor:: prefix is needed: unqualified, the name would find this function, which takes
    // a QString, instead of the outer one working on file name bytes.
    return QFile::decodeName(QByteArray::fromStdString(
        vellicor::folderFieldText(QFile::encodeName(folder).toStdString())));
}

} // namespace vellicor::ui
