// The window's line after a removal says apart what came back for certain, what may have, and
// what something else still holds, in Russian sizes.
#include "handover/handover.h"
#include "ui/copy_outcome.h"

#include <QtTest>

using namespace vellicor;
using namespace vellicor::ui;

// Checks the detail text that presentOutcome builds from a RemovalOutcome filled in by hand, with
// no window, scan or files involved. Each data row gives the byte and copy counts and the whole
// sentence expected, so a change in wording, rounding or spacing fails here.
class FreedWordsTest : public QObject {
    Q_OBJECT
private slots:
    void theDetailSaysWhatCameBack_data();
    void theDetailSaysWhatCameBack();
};

void FreedWordsTest::theDetailSaysWhatCameBack_data() {
    QTest::addColumn<int>("way");
    QTest::addColumn<qint64>("certain");
    QTest::addColumn<qint64>("unknown");
    QTest::addColumn<qint64>("unknownCopies");
    QTest::addColumn<qint64>("held");
    QTest::addColumn<qint64>("heldCopies");
    QTest::addColumn<QString>("detail");
    // The column holds an int, so the enum is cast here and cast back in the test.
    const int remove = static_cast<int>(Way::Delete), link = static_cast<int>(Way::Link);
    // 3145728 is 3 × 1024 × 1024, hence 3,0 МиБ; the exact count has no-break spaces between its
    // digit groups.
    QTest::newRow("all for certain")
        << remove << qint64(3145728) << qint64(0) << qint64(0) << qint64(0) << qint64(0)
        << QStringLiteral("Удалено копий: 2, освобождено: 3,0 МиБ (3\u00a0145\u00a0728 байт)");
    // 24 bytes is below one KiB and is given in bytes alone, while 2048 gets both forms.
    QTest::newRow("some held")
        << link << qint64(24) << qint64(0) << qint64(0) << qint64(2048) << qint64(1)
        << QStringLiteral("Заменено жёсткими ссылками копий: 2, освобождено: 24 байта; ещё "
                          "занято в другом месте: 2,0 КиБ (2\u00a0048 байт), копий: 1 (другие "
                          "имена, общие блоки или нижний слой overlay)");
    // Nothing is certain, so the text gives 0 and then an upper bound of 0 + 1024 bytes.
    QTest::newRow("some cannot tell")
        << remove << qint64(0) << qint64(1024) << qint64(1) << qint64(0) << qint64(0)
        << QStringLiteral("Удалено копий: 2, освобождено: 0 байт наверняка, до 1,0 КиБ "
                          "(1\u00a0024 байта) вместе с копиями, чья файловая система не "
                          "сообщает, общие ли у них блоки: 1");
}

void FreedWordsTest::theDetailSaysWhatCameBack() {
    QFETCH(int, way);
    QFETCH(qint64, certain);
    QFETCH(qint64, unknown);
    QFETCH(qint64, unknownCopies);
    QFETCH(qint64, held);
    QFETCH(qint64, heldCopies);
    QFETCH(QString, detail);
    RemovalOutcome outcome;
    outcome.way = static_cast<Way>(way);
    HandOverSummary& summary = outcome.result.summary;
    // The same in each row, which is why each expected text counts two copies.
    summary.done = 2;
    summary.bytesFreed = certain;
    summary.bytesUnknown = unknown;
    summary.copiesUnknown = unknownCopies;
    summary.bytesHeld = held;
    summary.copiesHeld = heldCopies;
    // The upper bound adds all three parts: 24 + 0 + 2048 = 2072 in the row with held bytes, whose
    // text still names 24 and 2048 apart.
    summary.bytesUpTo = certain + unknown + held;

    QCOMPARE(presentOutcome(outcome).detail, detail);
}

QTEST_MAIN(FreedWordsTest)
#include "freed_words_test.moc"
