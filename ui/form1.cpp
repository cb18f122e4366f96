// TForm1: the controls at their pixel positions, the creation step and the command handlers.
//
// Threads: everything here runs on the window's thread. The worker writes its read-outs into
// WindowReadOuts from its own thread; they reach the controls through queued deliveries. The
// handlers touch the worker's catalogue only while it is suspended, and before the window
// writes a read-out itself it applies what the worker wrote before, so that an older delivery
// still in the queue cannot overwrite the window's own write.
#include "ui/form1.h"

#include "handover/delete_copies.h"
#include "ui/anchors.h"
#include "ui/cell_drawing.h"
#include "ui/controls.h"
#include "ui/dialogs.h"
#include "ui/gauge.h"
#include "ui/window_read_outs.h"

#include <QCloseEvent>
#include <QPushButton>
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
};
Worker worker;

constexpr int ClientWidth = 348;
constexpr int ClientHeight = 341;
constexpr auto ExitWait = std::chrono::seconds(2);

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

// A scan run under way is asked to stop and given a moment; one that will not stop (a read
// hanging on a dead network file system) must not keep the program from exiting. The worker
// only reads, so ending the process leaves no file half-handled.
void endScanRunForExit() {
    TScanThread* thread = worker.thread.get();
    if (!thread || thread->Suspended()) return;
    thread->requestStop();
    const auto deadline = std::chrono::steady_clock::now() + ExitWait;
    while (!thread->Suspended() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!thread->Suspended()) std::_Exit(EXIT_SUCCESS);
}

} // namespace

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

    createPanel1();
    createPanel2();
    connectHandlers();
    FormCreate();
}

TForm1::~TForm1() {
    worker.thread.reset(); // stops a run under way and joins
    worker.readOuts.reset();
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
}

void TForm1::FormCreate() {
    worker.readOuts = std::make_unique<WindowReadOuts>(
        ReadOutTargets{StatusBar1, Label2, Gauge1, Label6, Label7, StringGrid1});
    worker.readOuts->setFolderText(LabeledEdit1->text());
    worker.readOuts->setTableFontHeight(StringGrid1->fontHeight());
    // The worker starts suspended, and its thread lowers itself to idle priority.
    worker.thread = std::make_unique<TScanThread>(*worker.readOuts, worker.options);
    ScanThread = worker.thread.get();
    StringGrid1->setRowCount(2);
    StringGrid1->setCell(0, 0, QStringLiteral("Оставить"));
    StringGrid1->setCell(1, 0, QStringLiteral("Удалить"));
}

void TForm1::Button1Click() {
    if (LabeledEdit1->text().isEmpty()) return;
    if (!ScanThread->Suspended()) return;
    worker.readOuts->deliverPending();
    Gauge1->setProgress(0);
    StringGrid1->hide();
    ScanThread->Resume();
}

void TForm1::Button2Click() {
    QString path;
    BrowseForFolder(this, QStringLiteral("Выберите каталог..."), LabeledEdit1->text(), path);
    if (path.isEmpty()) return;
    if (!path.endsWith(u'/')) path += u'/';
    LabeledEdit1->setText(path);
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
    // The catalogue belongs to a running worker until it suspends itself.
    if (!ScanThread->Suspended()) return;
    worker.readOuts->deliverPending();
    const TFileTree* copyTree = ScanThread->CopyTree.get();
    if (!copyTree || copyTree->Count() == 0) {
        dialogs().showMessage(this, QStringLiteral("No duplicate found."));
        return;
    }
    deleteCopies(*copyTree); // what was skipped is not reported in the window
    StringGrid1->hide();
    worker.readOuts->showStatusText(QStringLiteral("Всегда готов..."));
    ScanThread->FileList->Clear();
    ScanThread->FileTree->Clear();
    ScanThread->CopyTree->Clear();
}

const WindowReadOuts& TForm1::readOuts() const {
    return *worker.readOuts;
}

void TForm1::closeEvent(QCloseEvent* event) {
    endScanRunForExit();
    QWidget::closeEvent(event);
}

} // namespace vellicor::ui
