// Makes the README's screenshots from a scan of FOLDER: the window after the scan
// (screenshot.png), the list of what the scan left out (left-out.png) and a cell's context
// menu (context-menu.png), saved into OUTDIR. Run it under a real X server (scripts/screenshots
// does, under Xvfb): the menu is a window of its own, taken from the screen.
// Usage: vellicor_screenshot FOLDER OUTDIR
#include "ui/controls/report_dialog.h"
#include "ui/start_up.h"
#include "ui_support.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QLocale>
#include <QMenu>
#include <QScreen>
#include <cstdio>

namespace {

void settle(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The screen where the window and its popups are, cut to their frames.
QPixmap grabScreen(const QRect& area) {
    return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(),
                                                        area.height());
}

bool save(const QPixmap& image, const QString& dir, const char* name) {
    const QString path = dir + u'/' + QString::fromLatin1(name);
    if (image.save(path)) return true;
    std::fprintf(stderr, "vellicor_screenshot: cannot write %s\n", qPrintable(path));
    return false;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: vellicor_screenshot FOLDER OUTDIR\n");
        return 2;
    }
    const QString outDir = QString::fromLocal8Bit(argv[2]);
    application.setApplicationDisplayName(QStringLiteral("Vellicor v1.0"));
    vellicor::ui::loadQtTranslations(application, QLocale::system());
    vellicor::ui::testing::ScriptedDialogs dialogs;
    vellicor::ui::TForm1 form;
    form.move(40, 40);
    form.show();
    vellicor::ui::testing::startScan(form, dialogs, argv[1]);
    QElapsedTimer timer;
    timer.start();
    while (!form.StatusBar1->text().startsWith(QStringLiteral("Количество")) &&
           timer.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    settle(300);
    bool saved = save(form.grab(), outDir, "screenshot.png");

    QApplication::setActiveWindow(&form); // no window manager gives it the focus
    form.activateWindow();
    settle(100);
    QTest::keyClick(&form, Qt::Key_L, Qt::ControlModifier);
    settle(300);
    if (auto* list = form.findChild<vellicor::ui::ReportDialog*>(QStringLiteral("LeftOutDialog"))) {
        list->resize(700, 170);
        settle(300);
        saved = save(list->grab(), outDir, "left-out.png") && saved;
        list->close();
    }

    form.resize(720, 420); // the menu over a larger window, whose paths then fit
    settle(300);
    vellicor::ui::StringGrid& grid = *form.StringGrid1;
    const QPoint at = grid.cellRect(1, 1).topLeft() + QPoint(40, 6);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, grid.viewport()->mapToGlobal(at));
    QApplication::sendEvent(grid.viewport(), &event);
    settle(400);
    if (auto* menu = grid.findChild<QMenu*>(QStringLiteral("CellMenu"))) {
        const QRect area = form.frameGeometry().united(menu->geometry()).adjusted(-4, -4, 4, 4);
        saved = save(grabScreen(area), outDir, "context-menu.png") && saved;
        menu->close();
    }
    return saved ? 0 : 1;
}
