// Shared by the window's tests: small real trees, preset dialog answers, a file opener that
// holds a scan run, and driving the window through its own commands.
#pragma once

#include "platform/file_open.h"
#include "scan/scan_thread.h"
#include "support/gated_opener.h"
#include "support/temp_tree.h"
#include "ui/controls/controls.h"
#include "ui/controls/string_grid.h"
#include "ui/dialogs.h"
#include "ui/form1.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

namespace vellicor::ui::testing {

// A temporary folder, the engine tests' TempTree; paths are the file system's bytes, so names
// need not be UTF-8.
class Tree {
public:
    std::string root() const { return tree_.root().string(); }
    std::string path(const std::string& relative) const { return tree_.path(relative); }
    std::string file(const std::string& relative, const std::string& bytes) const {
        return tree_.file(relative, bytes);
    }
    static bool exists(const std::string& path) {
        std::error_code ec;
        return std::filesystem::symlink_status(path, ec).type() !=
               std::filesystem::file_type::not_found;
    }

private:
    vellicor::testing::TempTree tree_;
};

// Answers the window's dialogs from a script and records what they were asked.
class ScriptedDialogs final : public Dialogs {
public:
    ScriptedDialogs() { installDialogs(this); }
    ~ScriptedDialogs() override { installDialogs(nullptr); }
    ScriptedDialogs(const ScriptedDialogs&) = delete;
    ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

    QString chooseFolder(QWidget*, const QString& title, const QString& start) override {
        titles << title;
        starts << start;
        if (folders.empty()) return QString();
        QString answer = folders.front();
        folders.pop_front();
        return answer;
    }
    void showMessage(QWidget*, const QString& text) override { messages << text; }
    bool ask(QWidget*, const QString& question) override {
        questions << question;
        if (answers.empty()) return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::deque<QString> folders; // the next answers; an empty one is a cancel
    std::deque<bool> answers;    // the next questions' answers; none left is a no
    QStringList titles, starts, messages, questions;
};

using vellicor::testing::GatedOpener;

// Tests run the worker at normal priority: a loaded machine must not starve it.
inline ScanOptions testWorker(FileOpener* opener = nullptr) {
    return {.idlePriority = false, .opener = opener};
}

// Clicks Scan and waits while the FOLDERs are checked (off the window's thread): then the run
// has started, or failed in words.
inline void clickScan(TForm1& form) {
    form.Button1->click();
    QTRY_VERIFY_WITH_TIMEOUT(!form.checkingFolders(), 20000);
}

// Chooses folder through the folder dialog, then clicks Scan.
inline void startScan(TForm1& form, ScriptedDialogs& dialogs, const std::string& folder) {
    dialogs.folders.push_back(QFile::decodeName(QByteArray::fromStdString(folder)));
    form.Button2->click();
    clickScan(form);
}

// A window whose scan run of folder is held at its first open until the test releases gate.
struct HeldScan {
    explicit HeldScan(const std::string& folder) {
        form.show();
        startScan(form, dialogs, folder);
    }
    GatedOpener gate;
    ScriptedDialogs dialogs;
    TForm1 form{testWorker(&gate)};
};

// The texts of a menu's entries, separators as empty texts.
inline QStringList actionTexts(const QMenu& menu) {
    QStringList texts;
    for (const QAction* action : menu.actions()) texts << action->text();
    return texts;
}

inline QAction* action(const QMenu& menu, const QString& text) {
    for (QAction* candidate : menu.actions())
        if (candidate->text() == text) return candidate;
    return nullptr;
}

// Closes a menu and lets it go (it deletes itself once closed).
inline void closeMenu(QMenu* menu) {
    menu->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Right-clicks the grid at a point of its client area and returns the menu that opened.
inline QMenu* rightClick(StringGrid& grid, QPoint at) {
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, grid.viewport()->mapToGlobal(at));
    QApplication::sendEvent(grid.viewport(), &event);
    return grid.findChild<QMenu*>(QStringLiteral("CellMenu"));
}

// The point on line `line` of a cell, from the cell's own line steps.
inline QPoint onLine(StringGrid& grid, int col, int row, int line) {
    const QRect cell = grid.cellRect(col, row);
    return {cell.left() + 5, cell.top() + 2 + line * (3 - grid.fontHeight()) + 3};
}

inline QString summary(int groups, int copies) {
    return QStringLiteral("Количество групп дубликатов файлов: %1, количество файлов: %1+%2=%3 "
                          "(слева+справа=общее)")
        .arg(groups)
        .arg(copies)
        .arg(groups + copies);
}

inline QString display(std::string_view bytes) {
    return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

} // namespace vellicor::ui::testing

// Scans folder and waits until its summary is shown; use inside a test function.
#define VELLICOR_SCAN(form, dialogs, folder, expectedSummary)                                      \
    do {                                                                                           \
        ::vellicor::ui::testing::startScan(form, dialogs, folder);                                 \
        QTRY_COMPARE_WITH_TIMEOUT((form).StatusBar1->text(), expectedSummary, 20000);              \
        QTRY_VERIFY(ScanThread->Suspended());                                                      \
    } while (false)

// Clicks Delete copies and waits until its removal has ended (or it did nothing).
#define VELLICOR_DELETE(form)                                                                      \
    do {                                                                                           \
        (form).Button3->click();                                                                   \
        QTRY_VERIFY_WITH_TIMEOUT(                                                                  \
            !(form).StatusBar1->text().startsWith(QStringLiteral("Удаление копий")), 20000);       \
    } while (false)
