// "Открыть файл" and "Открыть папку с файлом" through the desktop's own opener: when it opens
// nothing, a message box says why; when it opens the file, nothing is said. The opener is a
// stand-in xdg-open on a PATH of the test's own, or none at all, and there is no session bus.
#include "ui/results_actions.h"
#include "ui_support.h"

#include <QProcess>
#include <QTemporaryDir>
#include <sys/stat.h>

using namespace vellicor;
using namespace vellicor::ui;
using namespace vellicor::ui::testing;

namespace {

// The openers still running; each deletes itself once it has ended.
int openersRunning() {
    return int(
        QCoreApplication::instance()
            ->findChildren<QProcess*>(QStringLiteral("DesktopOpener"), Qt::FindDirectChildrenOnly)
            .size());
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

class DesktopRefusalTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void aRefusalIsSaidInAMessageBox_data();
    void aRefusalIsSaidInAMessageBox();

private:
    QTemporaryDir bin_;
    QByteArray path_;
};

void DesktopRefusalTest::initTestCase() {
    QVERIFY(bin_.isValid());
    path_ = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin_.path()));
    // No file manager over D-Bus, no browser named by the environment: the opener alone.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    qunsetenv("BROWSER");
    qunsetenv("DEFAULT_BROWSER");
}

void DesktopRefusalTest::cleanupTestCase() {
    qputenv("PATH", path_);
}

void DesktopRefusalTest::aRefusalIsSaidInAMessageBox_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("opener"); // xdg-open's exit status; -1: no xdg-open at all
    QTest::addColumn<QString>("said");
    const QString file = QStringLiteral("Открыть файл");
    const QString folder = QStringLiteral("Открыть папку с файлом");
    const QString noProgram = QStringLiteral("Не найдена программа, чтобы открыть файл:\n");
    const QString noFolderProgram =
        QStringLiteral("Не найдена программа, чтобы показать папку с файлом:\n");
    QTest::newRow("no opener, file") << file << -1 << noProgram;
    QTest::newRow("no opener, folder") << folder << -1 << noFolderProgram;
    QTest::newRow("no program for the file") << file << 3 << noProgram;
    QTest::newRow("no program for the folder") << folder << 3 << noFolderProgram;
    QTest::newRow("the program failed") << file << 4 << noProgram;
    QTest::newRow("the file went away") << file << 2 << QStringLiteral("Файла больше нет:\n");
    QTest::newRow("opened") << file << 0 << QString();
    QTest::newRow("folder opened") << folder << 0 << QString();
}

void DesktopRefusalTest::aRefusalIsSaidInAMessageBox() {
    QFETCH(QString, command);
    QFETCH(int, opener);
    QFETCH(QString, said);
    const std::string opener_path = QFile::encodeName(bin_.filePath("xdg-open")).toStdString();
    const std::string log = QFile::encodeName(bin_.filePath("asked")).toStdString();
    std::remove(opener_path.c_str());
    std::remove(log.c_str());
    if (opener >= 0) {
        std::ofstream(opener_path)
            << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log << "'\nexit " << opener << "\n";
        QCOMPARE(::chmod(opener_path.c_str(), 0755), 0);
    }
    Tree tree;
    tree.file("Фото/снимок.jpg", "the same picture");
    tree.file("копия.jpg", "the same picture");
    ScriptedDialogs dialogs;
    TForm1 form(testWorker());
    form.show();
    form.resize(600, 450);
    VELLICOR_SCAN(form, dialogs, tree.root(), summary(1, 1));
    const std::string kept(ScanThread->CopyTree->First()->Files.Last()->Path);
    const bool folder = command == QStringLiteral("Открыть папку с файлом");
    const std::string shown = folder ? kept.substr(0, kept.rfind('/')) : kept;

    QMenu* menu = rightClick(*form.StringGrid1, onLine(*form.StringGrid1, 0, 1, 0));
    QVERIFY(menu);
    action(*menu, command)->trigger();
    closeMenu(menu);
    QTRY_COMPARE(openersRunning(), 0);

    if (said.isEmpty()) {
        QCOMPARE(dialogs.messages, QStringList());
    } else {
        QCOMPARE(dialogs.messages, QStringList{said + display(shown)});
    }
    QCOMPARE(form.StatusBar1->text(), summary(1, 1)); // the status text stays the summary
    if (opener >= 0) {
        // The opener was asked for the very file (or folder), as a file URL of its bytes.
        const QUrl asked(QString::fromStdString(readAll(log)).trimmed());
        QCOMPARE(asked.toLocalFile(), display(shown));
    }
}

QTEST_MAIN(DesktopRefusalTest)
#include "desktop_refusal_test.moc"
