// The desktop's folder dialog and message box, and the seam that replaces them in tests.
#include "ui/dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>

namespace vellicor::ui {

namespace {

class DesktopDialogs final : public Dialogs {
public:
    QString chooseFolder(QWidget* owner, const QString& title, const QString& start) override {
        return QFileDialog::getExistingDirectory(owner, title, start, QFileDialog::ShowDirsOnly);
    }

    void showMessage(QWidget*, const QString& text) override {
        // No parent: Qt centres a parentless dialog on the screen; it is still modal to the
        // whole application.
        QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), text,
                        QMessageBox::Ok);
        box.setWindowModality(Qt::ApplicationModal);
        box.exec();
    }
};

Dialogs* installed = nullptr;

} // namespace

Dialogs& dialogs() {
    static DesktopDialogs desktop;
    return installed ? *installed : desktop;
}

void installDialogs(Dialogs* replacement) {
    installed = replacement;
}

void BrowseForFolder(QWidget* owner, const QString& title, const QString& startFolder,
                     QString& path) {
    const QString chosen = dialogs().chooseFolder(owner, title, startFolder);
    if (chosen.isEmpty()) return;
    // The folder as it really is, without links: Delete copies follows none on a path, so a
    // folder chosen through one would see every copy refused.
    const QString real = QFileInfo(chosen).canonicalFilePath();
    path = real.isEmpty() ? QDir::cleanPath(QDir(chosen).absolutePath()) : real;
}

} // namespace vellicor::ui
