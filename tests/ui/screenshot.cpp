// Makes the README's screenshot: the window after a scan of FOLDER, saved as a PNG.
// Usage: vellicor_screenshot FOLDER OUT.png (run it under a real X server, e.g. Xvfb).
#include "ui_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: vellicor_screenshot FOLDER OUT.png\n");
        return 2;
    }
    application.setApplicationDisplayName(QStringLiteral("Vellicor v1.0"));
    vellicor::ui::testing::ScriptedDialogs dialogs;
    vellicor::ui::TForm1 form;
    form.show();
    vellicor::ui::testing::startScan(form, dialogs, argv[1]);
    QElapsedTimer timer;
    timer.start();
    while (!form.StatusBar1->text().startsWith(QStringLiteral("Количество")) &&
           timer.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QTest::qWait(300);
    return form.grab().save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}
