// Every reason the hand-over gives for leaving a copy alone has its words in both front ends,
// and the window lists the hand-over's own faults, the Trash's limits and the journals a
// copy's turn could not remove where it lists refusals.
#include "handover/handover.h"
#include "ui/copy_outcome.h"
#include "ui/wording.h"

#include <QtTest>

using namespace vellicor;
using namespace vellicor::ui;

namespace {

// Compared with reasonText's answer to detect a reason without words, so it has to match that
// function's fallback letter for letter.
const QString Unnamed = QStringLiteral("причина не названа");

// Fills in what a copy left alone needs; detail and the journal fields keep their defaults for the
// caller to set.
CopyOutcome leftAlone(const char* path, Reason reason, int error = 0) {
    CopyOutcome copy;
    copy.path = path;
    copy.state = CopyState::LeftAlone;
    copy.reason = reason;
    copy.error = error;
    return copy;
}

} // namespace

class RefusalWordsTest : public QObject {
    Q_OBJECT
private slots:
    void everyReasonHasItsWords();
    void theWindowListsTheHandOversOwnFaults();
};

void RefusalWordsTest::everyReasonHasItsWords() {
    // Walks the enumerators by number, so Stopped and Unexpected must stay the first and last,
    // with no gaps between them. A reason placed outside that range would not be checked.
    for (int i = static_cast<int>(Reason::Stopped); i <= static_cast<int>(Reason::Unexpected);
         ++i) {
        const auto reason = static_cast<Reason>(i);
        QVERIFY2(reasonText(reason) != Unnamed, qPrintable(QString::number(i)));
        QVERIFY2(!describe(reason, 0).empty(), qPrintable(QString::number(i)));
    }
}

// The outcome is filled in by hand, so no file is touched. Four copies left alone go under the
// first heading in the order they were added; the journal goes under a second.
void RefusalWordsTest::theWindowListsTheHandOversOwnFaults() {
    RemovalOutcome outcome;
    outcome.way = Way::Trash;
    auto& outcomes = outcome.result.outcomes;
    outcomes.push_back(leftAlone("/deep/copy", Reason::TrashPathTooLong));
    outcomes.push_back(leftAlone("/disk/photo", Reason::TrashNameTaken));
    outcomes.push_back(leftAlone("/disk/view/copy", Reason::TrashTopUnknown));
    CopyOutcome faulty = leftAlone("/disk/faulty", Reason::Unexpected);
    faulty.detail = "std::bad_alloc";
    outcomes.push_back(faulty);
    // This copy was removed, yet its journal stayed. It must add no line to the refusals, only one
    // to the journals.
    CopyOutcome done;
    done.path = "/disk/done";
    done.state = CopyState::Done;
    done.leftJournal = "/disk/.vellicor-0123456789abcdef.journal";
    done.leftJournalError = EPERM;
    outcomes.push_back(done);
    // Nothing here counts the outcomes, so the totals are set to agree with the five entries
    // above.
    outcome.result.summary.done = 1;
    outcome.result.summary.leftAlone = 4;

    const OutcomeView view = presentOutcome(outcome);

    QCOMPARE(view.refused.size(), size_t(2));
    const QStringList& lines = view.refused[0].lines;
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines[0].startsWith(QStringLiteral("/deep/copy: путь копии длиннее 4095 байт")));
    QVERIFY(lines[1].contains(QStringLiteral("заняла другая программа")));
    QVERIFY(lines[2].contains(QStringLiteral("к корню ее файловой системы")));
    QVERIFY(lines[3].contains(QStringLiteral("сбой при обработке этой копии: std::bad_alloc")));
    QCOMPARE(view.refused[1].heading, QStringLiteral("Остались записи для восстановления (1):"));
    // The match ends at the opening bracket, leaving the text after it unchecked. value(0) gives
    // an empty string if the line is absent, so the check fails instead of reading past the list.
    QVERIFY(view.refused[1].lines.value(0).startsWith(
        QStringLiteral("/disk/.vellicor-0123456789abcdef.journal: запись для восстановления не "
                       "удалось убрать (")));
    QVERIFY(view.refused[1].lines.value(0).endsWith(QStringLiteral("vellicor-cli --recover")));
}

QTEST_MAIN(RefusalWordsTest)
#include "refusal_words_test.moc"
