// StatusReports: the menu, the shortcut and the two lists.
#include "ui/status_reports.h"

#include "ui/controls/controls.h"
#include "ui/window_read_outs.h"
#include "ui/wording.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QShortcut>

namespace vellicor::ui {

// Words the count of what a scan left out and builds the status bar's menu with the two reports
// behind it. The left-out report is read from WindowReadOuts each time it opens, while the refused
// copies are whatever setRefused stored last. The shortcut made in the constructor opens the
// left-out report without the menu.
QString withLeftOutCount(const QString& summary, size_t leftOut) {
    if (leftOut == 0) return summary;
    return summary + QStringLiteral("; пропущено: %1 (%2)")
                         .arg(static_cast<qulonglong>(leftOut))
                         .arg(QString::fromLatin1(LeftOutShortcut));
}

StatusReports::StatusReports(QWidget* window, StatusBar* status, const WindowReadOuts& readOuts)
    : QObject(window), window_(window), status_(status), readOuts_(readOuts) {
    auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(LeftOutShortcut)), window);
    connect(shortcut, &QShortcut::activated, this, &StatusReports::showLeftOut);
}

QMenu* StatusReports::statusMenu() {
    auto* menu = new QMenu(status_);
    menu->setObjectName(QStringLiteral("StatusMenu"));
    // Each call builds a new menu, and its parent would otherwise keep every closed one until the
    // status bar itself goes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The text is fetched when the action is chosen, so it may be newer than the menu.
    menu->addAction(QStringLiteral("Копировать текст"), this,
                    [this] { QGuiApplication::clipboard()->setText(status_->toolTipText()); });
    QAction* leftOut =
        menu->addAction(QStringLiteral("Пропущенные файлы..."), this, &StatusReports::showLeftOut);
    leftOut->setShortcut(QKeySequence(QString::fromLatin1(LeftOutShortcut)));
    QAction* refused =
        menu->addAction(QStringLiteral("Оставленные копии..."), this, &StatusReports::showRefused);
    // Decided once, as the menu is built; a later setRefused shows in the next menu.
    refused->setEnabled(!refused_.empty());
    return menu;
}

ReportDialog* StatusReports::showLeftOut() {
    ReportSection leftOut, notes;
    // Both lists come as copies made under the lock, so wording them does not hold up the worker.
    for (const LeftOut& entry : readOuts_.leftOutEntries()) leftOut.lines << describe(entry);
    for (const Note& note : readOuts_.notes()) notes.lines << describe(note);
    // The headings are made after the loops because they carry the final line counts.
    leftOut.heading =
        QStringLiteral("Не прочитаны и не вошли в результаты (%1):").arg(leftOut.lines.size());
    notes.heading = QStringLiteral("Пропущены намеренно (%1):").arg(notes.lines.size());
    ReportSection nothing{QStringLiteral("Последнее сканирование ничего не пропустило."), {}};
    // One blank line goes in only when both counts are 0; otherwise this section has a heading and
    // no lines.
    if (leftOut.lines.isEmpty() && notes.lines.isEmpty()) nothing.lines << QString();
    return showReport(window_, "LeftOutDialog", QStringLiteral("Пропущенные файлы"),
                      {nothing, leftOut, notes});
}

ReportDialog* StatusReports::showRefused() {
    return showReport(window_, "RefusedCopiesDialog", QStringLiteral("Оставленные копии"),
                      refused_);
}

} // namespace vellicor::ui
