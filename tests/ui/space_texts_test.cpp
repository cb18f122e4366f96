// What the window says the copies hold, in Russian: the left-hand cell's tooltip line, the
// status bar's tooltip line and the question before the other ways, "до" when a copy has other
// names. Big files are sparse, so the tree stays small on disk.
#include "ui/copy_outcome.h"
#include "ui_support.h"

#include <fcntl.h>
#include <unistd.h>

using namespace vellicor;
using namespace vellicor::ui;
using namespace vellicor::ui::testing;

namespace {

// "_" stands for the no-break space between groups of digits.
QString withNoBreakSpaces(QString text) {
    return text.replace(u'_', QChar(0x00a0));
}

void sparseFile(const std::string& path, off_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::ftruncate(fd, size), 0);
    ::close(fd);
}

} // namespace

class SpaceTextsTest : public QObject {
    Q_OBJECT

private slots:
    void theWindowSaysWhatTheCopiesHold_data();
    void theWindowSaysWhatTheCopiesHold();
};

void SpaceTextsTest::theWindowSaysWhatTheCopiesHold_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("files");
    QTest::addColumn<bool>("linkedOutside");
    QTest::addColumn<QString>("cellLine");
    QTest::addColumn<QString>("statusLine");
    QTest::addColumn<QString>("question");
    QTest::newRow("a pair of 38 MiB")
        << qint64(39'953'408) << 2 << false
        << QStringLiteral("Размер файла: 38,1 МиБ (39_953_408 байт); копии освободят: 38,1 МиБ "
                          "(39_953_408 байт)")
        << QStringLiteral("Копии таблицы освободят: 38,1 МиБ (39_953_408 байт)")
        << QStringLiteral("Заменить копии жёсткими ссылками? Это все копии таблицы: 1, 38,1 МиБ "
                          "(39_953_408 байт).");
    QTest::newRow("three with other names")
        << qint64(2048) << 3 << true
        << QStringLiteral("Размер файла: 2,0 КиБ (2_048 байт); копии освободят: до 4,0 КиБ "
                          "(4_096 байт)")
        << QStringLiteral("Копии таблицы освободят: до 4,0 КиБ (4_096 байт)")
        << QStringLiteral("Заменить копии жёсткими ссылками? Это все копии таблицы: 2, до 4,0 КиБ "
                          "(4_096 байт).");
    QTest::newRow("a pair of three bytes")
        << qint64(3) << 2 << false
        << QStringLiteral("Размер файла: 3 байта; копии освободят: 3 байта")
        << QStringLiteral("Копии таблицы освободят: 3 байта")
        << QStringLiteral("Заменить копии жёсткими ссылками? Это все копии таблицы: 1, 3 байта.");
}

void SpaceTextsTest::theWindowSaysWhatTheCopiesHold() {
    QFETCH(qint64, size);
    QFETCH(int, files);
    QFETCH(bool, linkedOutside);
    QFETCH(QString, cellLine);
    QFETCH(QString, statusLine);
    QFETCH(QString, question);
    Tree tree, outside;
    for (int i = 0; i < files; ++i) {
        const std::string name = tree.path("f" + std::to_string(i));
        sparseFile(name, size);
        if (linkedOutside)
            QCOMPARE(::link(name.c_str(), outside.path("f" + std::to_string(i)).c_str()), 0);
    }
    ScriptedDialogs dialogs;
    TForm1 form(testWorker());
    form.show();
    VELLICOR_SCAN(form, dialogs, tree.root(), summary(1, files - 1));

    const QStringList cell = form.StringGrid1->cellDetails(0, 1);
    QCOMPARE(cell.size(), 2);
    QCOMPARE(cell[1], withNoBreakSpaces(cellLine));
    QCOMPARE(form.StatusBar1->text(), summary(1, files - 1)); // the status text itself stays
    // Added once the window has seen the run end, a moment after the summary arrived.
    QTRY_COMPARE(form.StatusBar1->toolTipText(),
                 summary(1, files - 1) + u'\n' + withNoBreakSpaces(statusLine));
    QCOMPARE(wayQuestion(Way::Link, *ScanThread->CopyTree), withNoBreakSpaces(question));
}

QTEST_MAIN(SpaceTextsTest)
#include "space_texts_test.moc"
