// The status bar's context menu and the lists behind it: copy the status text, see what the
// last scan run left out (also Ctrl+L), see the copies the last Delete copies left alone.
#pragma once

#include "ui/controls/report_dialog.h"

#include <QObject>
#include <QString>
#include <cstddef>
#include <vector>

class QMenu;

namespace vellicor::ui {

class StatusBar;
class WindowReadOuts;

// The shortcut for the list of what a scan run left out.
inline constexpr auto LeftOutShortcut = "Ctrl+L";

// The summary followed by how many the run left out: "...(слева+справа=общее); пропущено: 3".
QString withLeftOutCount(const QString& summary, size_t leftOut);

class StatusReports : public QObject {
public:
    StatusReports(QWidget* window, StatusBar* status, const WindowReadOuts& readOuts);

    // Owned by the status bar and gone once closed; the caller pops it up.
    QMenu* statusMenu();
    ReportDialog* showLeftOut();
    ReportDialog* showRefused();
    void setRefused(std::vector<ReportSection> refused) { refused_ = std::move(refused); }

private:
    QWidget* window_;
    StatusBar* status_;
    const WindowReadOuts& readOuts_;
    std::vector<ReportSection> refused_;
};

} // namespace vellicor::ui
