// TForm1: the controls at their pixel positions, the creation step and the command handlers.
//
// Threads: everything here runs on the window's thread. The worker writes its read-outs into
// WindowReadOuts from its own thread; they reach the controls through queued deliveries, at
// most one a frame. The handlers touch the worker's catalogue only while it is suspended and
// no removal holds it, and before the window writes a read-out itself it applies what the
// worker wrote before, so that an older delivery still in the queue cannot overwrite the
// window's own write. A timer looks for the end of a scan run every frame while one is under
// way, to add what the read-outs alone cannot say: what the run left out, or why it failed.
// Before a run, the FOLDERs are checked on a thread of their own (FolderChecks), since one on
// a hung mount would hold the window; the run starts when the answer comes back.
// Copies go on a thread of their own (CopyRemoval) and the outcome is shown on this one;
// whether the other ways can work is asked on threads of their own too (WayProbe). The
// choices made on the table change the catalogue's records here, between scan runs, and the
// table is made again from them, so what it shows is what the hand-over will act on.
#include "ui/form1.h"

#include "detect/results_table.h"
#include "handover/delete_copies.h"
#include "handover/handover.h"
#include "scan/folder_walk.h"
#include "ui/accessibility.h"
#include "ui/anchors.h"
#include "ui/cell_drawing.h"
#include "ui/controls.h"
#include "ui/copy_outcome.h"
#include "ui/dialogs.h"
#include "ui/folder_checks.h"
#include "ui/gauge.h"
#include "ui/results_actions.h"
#include "ui/space_texts.h"
#include "ui/status_reports.h"
#include "ui/table_choices.h"
#include "ui/way_probe.h"
#include "ui/window_read_outs.h"
#include "ui/wording.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

vellicor::ui::TForm1* Form1 = nullptr;
vellicor::TScanThread* ScanThread = nullptr;

namespace vellicor::ui {

namespace {

using enum Anchor;

// The worker and the read-outs it writes, made by FormCreate and ended with the window. The
// read-outs outlive the worker, which may write to them until it has stopped.
struct Worker {
    ScanOptions options;
    std::unique_ptr<WindowReadOuts> readOuts;
    std::unique_ptr<TScanThread> thread;
    std::unique_ptr<CopyRemoval> removal;
    std::unique_ptr<WayProbe> ways;
    std::unique_ptr<FolderChecks> checks;
    bool closing = false; // the window is closing: an outcome opens no list any more
};
Worker worker;

// What the window keeps beside its controls; the parts are children of the window.
struct Extras {
    QTimer* runWatch = nullptr;
    ResultsActions* results = nullptr;
    StatusReports* reports = nullptr;
};
Extras extras;

// What this session chose beyond the folder field: the FOLDERs given on the command line
// (empty once the folder dialog chose one) and the folders protected from the cell menu, and
// those folders as they were found, for the hand-over.
struct Session {
    ScanChoices choices;
    std::vector<FolderIdentity> protectedNow;
};
Session session;

RemoveCopies copyRemover;
std::function<void()> exitAction;

constexpr int ClientWidth = 348;
constexpr int ClientHeight = 341;
// Closing waits this long for a scan run to stop, then ends the process: the window must be
// gone within half a second even while a read hangs.
constexpr auto ExitWait = std::chrono::milliseconds(300);
const QString ScanFailed = QStringLiteral("Ошибка сканирования: ");

QFont windowFont() {
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

template <typename Control> Control* named(Control* control, const char* name) {
    control->setObjectName(QString::fromLatin1(name));
    return control;
}

QPushButton* makeButton(const char* name, const QString& text, QWidget* parent,
                        const QRect& geometry, Anchors anchors) {
    auto* button = named(new QPushButton(text, parent), name);
    Anchoring::place(button, geometry, anchors);
    return button;
}

Label* makeLabel(const char* name, const QString& text, QWidget* parent, QPoint at) {
    auto* label = named(new Label(text, parent), name);
    Anchoring::place(label, QRect(at, label->size()), Left | Top);
    return label;
}

// A right-justified label whose right edge stays `right` pixels from its parent's right.
Label* makeRightLabel(const char* name, const QString& text, QWidget* parent, int top, int right) {
    auto* label = named(new Label(text, parent, Label::Justify::Right), name);
    const int width = label->width();
    Anchoring::place(label, QRect(parent->width() - right - width, top, width, label->height()),
                     Top | Right);
    return label;
}

// A scan run under way, or the check of its FOLDERs, is asked to stop and given a moment; one
// that will not stop (a read hanging on a dead network file system) must not keep the program
// from exiting. Both only read, so ending the process leaves no file half-handled.
void endScanRunForExit() {
    TScanThread* thread = worker.thread.get();
    worker.checks->cancel(); // its answer must not start a run in a closing window
    const auto settled = [thread] {
        return (!thread || thread->Suspended()) &&
               worker.checks->waitForThread(std::chrono::milliseconds(0));
    };
    if (settled()) return;
    if (thread) thread->requestStop();
    const auto deadline = std::chrono::steady_clock::now() + ExitWait;
    while (!settled() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (settled()) return;
    if (exitAction) return exitAction();
    std::_Exit(EXIT_SUCCESS);
}

// The FOLDERs of the next scan run: those the session was started with, or the folder
// field's text without its trailing "/".
std::vector<std::string> scanRoots(const QString& field) {
    if (!session.choices.folders.empty()) return session.choices.folders;
    std::string folder = QFile::encodeName(field).toStdString();
    if (!folder.empty()) folder.pop_back();
    return {folder};
}

// Why a FOLDER, or a folder protected in this session, cannot be used, in words. A protected
// folder that is gone fails the run rather than silently protecting nothing.
QString refusalText(const FolderRefusalFound& refusal) {
    return refusal.protectedFolder ? protectedFolderRefusalText(refusal.path, refusal.verdict)
                                   : folderRefusalText(refusal.path, refusal.verdict);
}

// Enter on a focused button clicks it, as Space does.
class EnterClicks final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
        static_cast<QPushButton*>(watched)->click();
        return true;
    }
};

} // namespace

void setScanFolders(std::vector<std::string> folders) {
    session.choices.folders = folders.size() > 1 ? std::move(folders) : std::vector<std::string>{};
}

const std::vector<std::string>& scanFolders() {
    return session.choices.folders;
}

void installCopyRemover(RemoveCopies remover) {
    copyRemover = std::move(remover);
}

void installExitAction(std::function<void()> action) {
    exitAction = std::move(action);
}

TForm1::TForm1(ScanOptions workerOptions) {
    Form1 = this;
    worker.options = workerOptions;
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Vellicor v1.0"));
    resize(ClientWidth, ClientHeight);
    setMinimumSize(ClientWidth, ClientHeight);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, colours.color(QPalette::Button));
    setPalette(colours);
    setAutoFillBackground(true);
    setFont(windowFont()); // before the controls, which measure their texts in it

    installAccessibility();
    createPanel1();
    createPanel2();
    connectHandlers();
    FormCreate();
    describeForAssistiveTechnology();
    createMenusAndKeys();
}

TForm1::~TForm1() {
    worker.checks.reset();  // a check still waiting answers into nothing
    worker.removal.reset(); // lets the copy in hand finish or go back
    worker.ways.reset();
    worker.thread.reset(); // stops a run under way and joins
    worker.readOuts.reset();
    worker.closing = false;
    extras = Extras{};
    session = Session{};
    ScanThread = nullptr;
    Form1 = nullptr;
}

void TForm1::createPanel1() {
    Panel1 = named(new Panel(this), "Panel1");
    Anchoring::place(Panel1, QRect(0, 0, ClientWidth, 69), Left | Top | Right);
    LabeledEdit1 = named(new LabeledEdit(QStringLiteral("Каталог:"), Panel1), "LabeledEdit1");
    Anchoring::place(LabeledEdit1, QRect(8, 16, 331, 21), Left | Top | Right);
    LabeledEdit1->setReadOnly(true);
    LabeledEdit1->setText(QStringLiteral("/"));
    Button1 = makeButton("Button1", QStringLiteral("Сканировать"), Panel1, QRect(232, 40, 105, 22),
                         Right | Bottom);
    Button2 = makeButton("Button2", QStringLiteral("Открыть каталог"), Panel1,
                         QRect(8, 40, 105, 22), Left | Top);
    Button3 = makeButton("Button3", QStringLiteral("Удалить копии"), Panel1,
                         QRect(120, 40, 105, 22), Left | Top | Right);
    setTabOrder(LabeledEdit1, Button1);
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, Button3);
}

void TForm1::createPanel2() {
    Panel2 = named(new Panel(this), "Panel2");
    Anchoring::place(Panel2, QRect(0, 69, ClientWidth, ClientHeight - 69),
                     Left | Top | Right | Bottom);
    StatusBar1 = named(new StatusBar(Panel2), "StatusBar1");
    Anchoring::place(StatusBar1, QRect(1, 252, 346, 19), Left | Right | Bottom);
    StatusBar1->setText(QStringLiteral("Всегда готов..."));
    Label1 = makeLabel("Label1", QStringLiteral("Сканирование файлов:"), Panel2, {8, 8});
    Label2 = makeRightLabel("Label2", QStringLiteral("0"), Panel2, 8, 9);
    Label3 = makeLabel("Label3", QStringLiteral("Подсчет контрольных сумм:"), Panel2, {8, 24});
    Gauge1 = named(new Gauge(Panel2), "Gauge1");
    Anchoring::place(Gauge1, QRect(8, 40, 331, 20), Left | Top | Right);
    createResultsControls();
    setTabOrder(Button3, StringGrid1);
}

void TForm1::createResultsControls() {
    Label5 = makeLabel("Label5", QStringLiteral("Сравниваемые файлы:"), Panel2, {8, 64});
    Label6 = makeLabel("Label6", QString(), Panel2, {8, 80});
    Label7 = makeLabel("Label7", QString(), Panel2, {8, 96});
    Label4 = makeLabel("Label4", QStringLiteral("Найденные копии файлов:"), Panel2, {8, 112});
    StringGrid1 = named(new StringGrid(Panel2), "StringGrid1");
    Anchoring::place(StringGrid1, QRect(8, 128, 331, 118), Left | Top | Right | Bottom);
    StringGrid1->setRowCount(2);
    StringGrid1->setFixedRows(1);
    StringGrid1->setColWidth(0, 326);
    StringGrid1->setColWidth(1, 412);
}

void TForm1::connectHandlers() {
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(StringGrid1, &StringGrid::drawCell, this, &TForm1::GridDrawCell);
    connect(Panel2, &Panel::resized, this, &TForm1::Panel2Resize);
    // The worker reads the folder from a copy that follows every change of the field.
    connect(LabeledEdit1, &QLineEdit::textChanged, this, [](const QString& text) {
        if (worker.readOuts) worker.readOuts->setFolderText(text);
    });
    auto* enter = new EnterClicks(this);
    for (QPushButton* button : {Button1, Button2, Button3}) button->installEventFilter(enter);
    extras.runWatch = new QTimer(this);
    extras.runWatch->setInterval(WindowReadOuts::FrameMs);
    connect(extras.runWatch, &QTimer::timeout, this, &TForm1::watchScanRun);
}

// Captions tied to what they caption, so a screen reader names each control.
void TForm1::describeForAssistiveTechnology() {
    LabeledEdit1->editLabel()->setBuddy(LabeledEdit1);
    LabeledEdit1->setAccessibleName(QStringLiteral("Каталог"));
    Label1->setBuddy(Label2);
    Label2->setAccessibleDescription(QStringLiteral("Сканирование файлов"));
    Label3->setBuddy(Gauge1);
    Gauge1->setAccessibleName(QStringLiteral("Подсчет контрольных сумм"));
    Label5->setBuddy(Label6);
    Label6->setAccessibleDescription(QStringLiteral("Сравниваемые файлы: первый"));
    Label7->setAccessibleDescription(QStringLiteral("Сравниваемые файлы: второй"));
    Label4->setBuddy(StringGrid1);
    StringGrid1->setAccessibleName(QStringLiteral("Найденные копии файлов"));
}

void TForm1::createMenusAndKeys() {
    ResultsHooks hooks;
    hooks.table = [this]() -> TFileTree* { return busy() ? nullptr : ScanThread->CopyTree.get(); };
    hooks.changed = [this] { showChosenTable(); };
    hooks.protectFolder = [this](const std::string& folder) { protectFolder(folder); };
    hooks.ways = [] { return worker.ways->ways(); };
    hooks.act = [this](Way way) { askAndStartRemoval(way); };
    extras.results = new ResultsActions(StringGrid1, std::move(hooks));
    StringGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(StringGrid1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (QMenu* menu = extras.results->cellMenu(at))
            menu->popup(StringGrid1->viewport()->mapToGlobal(at));
    });
    connect(StringGrid1, &StringGrid::copyRequested, this, [] {
        const QString paths = extras.results->selectedPaths();
        if (!paths.isEmpty()) QGuiApplication::clipboard()->setText(paths);
    });
    extras.reports = new StatusReports(this, StatusBar1, *worker.readOuts);
    StatusBar1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(StatusBar1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (worker.removal->running()) return; // the menus wait for the copies, as Scan does
        extras.reports->statusMenu()->popup(StatusBar1->mapToGlobal(at));
    });
}

void TForm1::FormCreate() {
    worker.readOuts = std::make_unique<WindowReadOuts>(
        ReadOutTargets{StatusBar1, Label2, Gauge1, Label6, Label7, StringGrid1});
    worker.readOuts->setFolderText(LabeledEdit1->text());
    worker.readOuts->setTableFontHeight(StringGrid1->fontHeight());
    // The worker starts suspended, and its thread lowers itself to idle priority.
    worker.thread = std::make_unique<TScanThread>(*worker.readOuts, worker.options);
    ScanThread = worker.thread.get();
    worker.removal = std::make_unique<CopyRemoval>();
    worker.ways = std::make_unique<WayProbe>();
    worker.checks = std::make_unique<FolderChecks>();
    StringGrid1->setRowCount(2);
    StringGrid1->setCell(0, 0, QStringLiteral("Оставить"));
    StringGrid1->setCell(1, 0, QStringLiteral("Удалить"));
}

void TForm1::Button1Click() {
    if (LabeledEdit1->text().isEmpty()) return;
    if (busy()) return;
    worker.readOuts->deliverPending();
    Gauge1->setProgress(0);
    StringGrid1->hide();
    // A folder that cannot be walked at all fails before the run, in words, as the worker
    // would fail it; the choices are those the folders were checked with.
    worker.checks->start(
        scanRoots(LabeledEdit1->text()), session.choices.keepIn,
        [this, choices = session.choices](const std::optional<FolderRefusalFound>& refusal) {
            if (refusal) return failScanRun(refusalText(*refusal));
            startScanRun(choices);
        });
}

void TForm1::startScanRun(const ScanChoices& choices) {
    ScanThread->setChoices(choices);
    extras.results->tableChanged(); // the run remakes the copy groups
    if (ScanThread->Resume()) extras.runWatch->start();
}

void TForm1::watchScanRun() {
    if (!ScanThread->Suspended()) return;
    extras.runWatch->stop();
    finishScanRun();
}

void TForm1::finishScanRun() {
    WindowReadOuts& readOuts = *worker.readOuts;
    readOuts.deliverPending();
    extras.results->tableChanged();
    if (ScanThread->LastRunFailed()) {
        resetCounters();
        // A run stopped for the window's closing wrote nothing and needs no words.
        if (const std::exception_ptr failure = readOuts.runFailure())
            readOuts.showStatusText(ScanFailed +
                                    scanFailureText(failure, ScanThread->choices().keepIn));
    } else {
        const QString summary = QString::fromStdString(readOuts.statusText());
        readOuts.showStatusText(withLeftOutCount(summary, readOuts.leftOutEntries().size()));
        StatusBar1->setDetail(tableSpaceLine(*ScanThread->CopyTree));
        worker.ways->ask(*ScanThread->CopyTree);
    }
    StatusBar1->announce();
}

// After a choice on the table: its rows made again from the records as the engine's table
// fill makes them, the summary counted again, and the other ways asked again, since the pairs
// that will be acted on have changed.
void TForm1::showChosenTable() {
    const TFileTree& copyTree = *ScanThread->CopyTree;
    GridRows rows = resultsRows(copyTree, *StringGrid1);
    StringGrid1->swapRows(rows);
    extras.results->tableChanged(); // a choice may have ranked a set again
    const QString summary = QString::fromStdString(summaryText(copyTree));
    worker.readOuts->showStatusText(
        withLeftOutCount(summary, worker.readOuts->leftOutEntries().size()));
    StatusBar1->setDetail(tableSpaceLine(copyTree));
    StatusBar1->announce();
    worker.ways->ask(copyTree);
}

// Nothing below folder is acted on from now on: its records are marked, the next scan runs
// protect it as theirs, and the hand-over checks it by device and inode as each copy goes.
void TForm1::protectFolder(const std::string& folder) {
    protectBelow(*ScanThread->CopyTree, folder, session.choices.keep);
    try {
        // Its place too, as the scan runs find it: a bind mount of a folder below it holds.
        for (FolderIdentity& found : resolveProtectedFolders({folder}))
            session.protectedNow.push_back(std::move(found));
        session.choices.keepIn.push_back(folder);
    } catch (const FolderRefused&) {
        // Its records are marked; the hand-over holds them by that mark alone.
    }
    showChosenTable();
}

// A run that could not start ends as a failed one does: no catalogue, nothing it found shown.
void TForm1::failScanRun(const QString& reason) {
    clearCatalogue();
    worker.readOuts->clearRunReports();
    resetCounters();
    worker.readOuts->showStatusText(ScanFailed + reason);
    StatusBar1->announce();
}

void TForm1::resetCounters() {
    Label2->setText(QStringLiteral("0"));
    Gauge1->setProgress(0);
    Label6->setText(QString());
    Label7->setText(QString());
}

void TForm1::clearCatalogue() {
    worker.ways->forget();
    extras.results->tableChanged();
    if (!ScanThread->FileList) return;
    ScanThread->FileList->Clear();
    ScanThread->FileTree->Clear();
    ScanThread->CopyTree->Clear();
}

// A scan run, the check of its FOLDERs, or a removal holds the catalogue.
bool TForm1::busy() const {
    return !ScanThread->Suspended() || worker.removal->running() || worker.checks->running();
}

void TForm1::Button2Click() {
    QString path;
    BrowseForFolder(this, QStringLiteral("Выберите каталог..."), LabeledEdit1->text(), path);
    if (path.isEmpty()) return;
    if (!path.endsWith(u'/')) path += u'/';
    LabeledEdit1->setText(path);
    // The dialog chooses one folder: it replaces the FOLDERs the session began with.
    session.choices.folders.clear();
    LabeledEdit1->setToolTip(QString());
}

void TForm1::GridDrawCell(StringGrid* Sender, int ACol, int ARow, const QRect& Rect,
                          GridDrawState) {
    drawCellLines(*Sender->canvas(), Rect, Sender->cell(ACol, ARow), Sender->fontHeight());
}

void TForm1::Panel2Resize() {
    const int width = StringGrid1->clientWidth();
    StringGrid1->setColWidth(0, width / 2);
    StringGrid1->setColWidth(1, width - StringGrid1->colWidth(0) - 2);
}

void TForm1::Button3Click() {
    // The catalogue belongs to a running worker until it suspends itself, and to a removal
    // until it has ended.
    if (busy()) return;
    worker.readOuts->deliverPending();
    const TFileTree* copyTree = ScanThread->CopyTree.get();
    if (!copyTree || copyTree->Count() == 0) {
        dialogs().showMessage(this, QStringLiteral("No duplicate found."));
        return;
    }
    startRemoval(Way::Delete);
}

// The other ways act on every copy of the table, from a menu on one cell: a short question
// says so before anything goes.
void TForm1::askAndStartRemoval(Way way) {
    if (busy()) return;
    const QString question = wayQuestion(way, *ScanThread->CopyTree);
    if (question.isEmpty() || !dialogs().ask(this, question)) return;
    worker.readOuts->deliverPending();
    startRemoval(way);
}

// Every copy of the table goes the chosen way, with the protected folders of the scan run and
// of this session checked again as each copy goes.
void TForm1::startRemoval(Way way) {
    const TFileTree& copyTree = *ScanThread->CopyTree;
    StringGrid1->hide();
    worker.readOuts->showStatusText(progressText(way, {0, planDeletion(copyTree).copies}));
    HandOverRequest request;
    request.way = way;
    request.protectedFolders = ScanThread->ProtectedFolders();
    request.protectedFolders.insert(request.protectedFolders.end(), session.protectedNow.begin(),
                                    session.protectedNow.end());
    worker.removal->start(
        copyTree, std::move(request), copyRemover ? copyRemover : RemoveCopies(handOver),
        [way](RemovalProgress progress) {
            worker.readOuts->showStatusText(progressText(way, progress));
        },
        [this](const RemovalOutcome& outcome) { finishRemoval(outcome); });
}

void TForm1::finishRemoval(const RemovalOutcome& outcome) {
    OutcomeView view = presentOutcome(outcome);
    worker.readOuts->showStatusText(view.status);
    StatusBar1->setDetail(view.detail);
    StatusBar1->announce();
    clearCatalogue();
    const bool refused = !view.refused.empty();
    std::vector<ReportSection> sections = std::move(view.refused);
    for (ReportSection& notes : view.notes) sections.push_back(std::move(notes));
    extras.reports->setRefused(std::move(sections));
    // A session that ends (SIGTERM, SIGHUP) ends the window as closing it would.
    if (outcome.signal != 0) return void(close());
    if (refused && !worker.closing) extras.reports->showRefused();
}

bool TForm1::checkingFolders() const {
    return worker.checks->running();
}

const WindowReadOuts& TForm1::readOuts() const {
    return *worker.readOuts;
}

WindowReadOuts& TForm1::readOuts() {
    return *worker.readOuts;
}

void TForm1::closeEvent(QCloseEvent* event) {
    // Never end the process with a copy in hand: the removal stops after it, which has
    // finished or gone back by then.
    worker.closing = true;
    worker.removal->stopAndWait();
    endScanRunForExit();
    QWidget::closeEvent(event);
}

} // namespace vellicor::ui
