// The main window: the folder field, the three commands, the read-outs of a scan run, the
// results table and the status bar; and the one scan worker, made when the window is.
#pragma once

#include "scan/scan_thread.h"
#include "ui/controls/string_grid.h"
#include "ui/copy_removal.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QPushButton;
class QTimer;

namespace vellicor::ui {

class CopyRemoval;
class FolderChecks;
class Gauge;
class Label;
class LabeledEdit;
class Panel;
class ResultsActions;
class StatusBar;
class StatusReports;
class WayProbe;
class WindowReadOuts;

class TForm1 : public QWidget {
public:
    // Builds every control, then runs FormCreate. workerOptions are for tests (a file opener
    // that holds a scan run); the program uses the defaults, with the worker at idle priority.
    explicit TForm1(ScanOptions workerOptions = {});
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    Panel* Panel1;
    LabeledEdit* LabeledEdit1;
    QPushButton* Button1;
    Panel* Panel2;
    StatusBar* StatusBar1;
    QPushButton* Button2;
    Label* Label1;
    Label* Label2;
    Gauge* Gauge1;
    Label* Label3;
    StringGrid* StringGrid1;
    Label* Label4;
    Label* Label5;
    Label* Label6;
    Label* Label7;
    QPushButton* Button3;

    void Button1Click();
    void FormCreate();
    void Button2Click();
    void GridDrawCell(StringGrid* Sender, int ACol, int ARow, const QRect& Rect,
                      GridDrawState State);
    void Panel2Resize();
    void Button3Click();

    // The FOLDERs of `vellicor FOLDER...`, scanned as one tree; one FOLDER (or none) leaves the
    // folder field alone to say what is scanned. The folder dialog's choice replaces them.
    void setScanFolders(std::vector<std::string> folders);
    const std::vector<std::string>& scanFolders() const { return choices_.folders; }

    // For tests: how copies go (an empty one brings back handOver), and what ends the process
    // when a scan run does not stop in time at close (by default _Exit).
    void setCopyRemover(RemoveCopies remover) { copyRemover_ = std::move(remover); }
    void setExitAction(std::function<void()> action) { exitAction_ = std::move(action); }
    // For tests: told on the window's thread once closing has asked a scan run to stop, before
    // it waits for the run to end.
    void setStopAskedHook(std::function<void()> hook) { stopAsked_ = std::move(hook); }
    // For tests: Scan was clicked and its FOLDERs are being checked; the run starts after.
    bool checkingFolders() const;
    // For tests: the thread of the last FOLDER check has ended, its answer (if any) posted.
    bool folderCheckEnded() const;
    // For measuring: the read-outs the worker writes, with their delivery counters.
    const WindowReadOuts& readOuts() const;
    WindowReadOuts& readOuts();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void createPanel1();
    void createPanel2();
    void createResultsControls();
    void connectHandlers();
    void describeForAssistiveTechnology();
    void createMenusAndKeys();
    void startScanRun(const ScanChoices& choices);
    void watchScanRun();
    void finishScanRun();
    void failScanRun(const QString& reason);
    void resetCounters();
    void showChosenTable();
    void protectFolder(const std::string& folder);
    void askAndStartRemoval(Way way);
    void startRemoval(Way way);
    void finishRemoval(const RemovalOutcome& outcome);
    void clearCatalogue();
    bool busy() const;
    std::vector<std::string> scanRoots() const;
    void endScanRunForExit();

    // The worker and the read-outs it writes, made by FormCreate and ended with the window in
    // the reverse of this order: the read-outs outlive the worker, which may write to them
    // until it has stopped, and a check still waiting answers into nothing.
    ScanOptions workerOptions_;
    std::unique_ptr<WindowReadOuts> readOuts_;
    std::unique_ptr<TScanThread> thread_;
    std::unique_ptr<WayProbe> ways_;
    std::unique_ptr<CopyRemoval> removal_; // lets the copy in hand finish or go back
    std::unique_ptr<FolderChecks> checks_;
    bool closing_ = false; // the window is closing: an outcome opens no list any more

    // Beside the controls, and children of the window like them.
    QTimer* runWatch_ = nullptr;
    ResultsActions* results_ = nullptr;
    StatusReports* reports_ = nullptr;

    // What this session chose beyond the folder field: the FOLDERs given on the command line
    // (empty once the folder dialog chose one) and the folders protected from the cell menu,
    // and those folders as they were found, for the hand-over.
    ScanChoices choices_;
    std::vector<FolderIdentity> protectedNow_;

    RemoveCopies copyRemover_;
    std::function<void()> exitAction_;
    std::function<void()> stopAsked_;
};

} // namespace vellicor::ui

// The two process-wide references: the main window, and the worker FormCreate made for it.
extern vellicor::ui::TForm1* Form1;
extern vellicor::TScanThread* ScanThread;
