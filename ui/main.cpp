// Start-up of the window program: the application and its title, the main window, the loop.
#include "platform/descriptor_budget.h"
#include "ui/desktop_actions.h"
#include "ui/form1.h"
#include "ui/start_up.h"

#include <QApplication>
#include <QIcon>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>
#include <cstdio>
#include <exception>

namespace {

const QString Title = QStringLiteral("Vellicor v1.0");

// An error raised by a command ends that command, not the program: it is shown and the
// message loop goes on.
class Application : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "vellicor: %s\n", error.what());
            QMessageBox::critical(nullptr, Title, QString::fromUtf8(error.what()));
            return false;
        }
    }
};

QIcon applicationIcon() {
    QIcon icon;
    for (const int size : {16, 32, 48})
        icon.addFile(QStringLiteral(":/icons/vellicor-%1.png").arg(size), QSize(size, size));
    return icon;
}

void nameApplication() {
    QCoreApplication::setApplicationName(QStringLiteral("vellicor"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELLICOR_VERSION));
}

// --help and --version answer without a display: only the window needs one.
void answerWithoutDisplay(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--") return;
        if (arg == "-h" || arg == "-?" || arg == "--help" || arg == "--help-all" || arg == "-V" ||
            arg == "--version") {
            QCoreApplication console(argc, argv);
            nameApplication();
            vellicor::ui::parseCommandLine(QCoreApplication::arguments()); // prints and exits
        }
    }
}

void centreOnScreen(QWidget& window) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect available = screen->availableGeometry();
    window.move(available.center() - window.rect().center());
}

} // namespace

int main(int argc, char** argv) {
    vellicor::recordOriginalDescriptorLimit(); // before anything raises it
    answerWithoutDisplay(argc, argv);
    Application application(argc, argv); // takes Qt's own options out of argv
    nameApplication();
    application.setApplicationDisplayName(Title);
    application.setDesktopFileName(QStringLiteral("vellicor"));
    application.setWindowIcon(applicationIcon());
    const QStringList folders = vellicor::ui::parseCommandLine(QCoreApplication::arguments());
    vellicor::ui::loadQtTranslations(application, QLocale::system());

    vellicor::ui::TForm1 form;
    vellicor::ui::openFolders(form, folders);
    centreOnScreen(form);
    form.show();
    return application.exec();
}
