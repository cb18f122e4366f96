// Outcome texts of the four ways copies go.
#include "ui/copy_outcome.h"

#include "catalogue/checked.h"
#include "detect/readable_size.h"
#include "results/partition.h"
#include "ui/controls/visible_text.h"
#include "ui/space_texts.h"
#include "ui/wording.h"

namespace vellicor::ui {
namespace {

// Words a removal for the user, from the question before it to the report after it.
// presentOutcome() reports a failure alone; otherwise it sorts the copies one by one into refused,
// needless and journal sections, while the byte figures come from the summary through bytesText().
// The status line depends only on whether a copy was left alone against the user's wish, and the
// rest goes into the detail text and the lists. wordsFor() supplies the phrases for progress,
// count and failure, so the texts for one way agree.
struct WayWords {
    const char* going;   // the progress: "Удаление копий"
    const char* done;    // the count of copies that went: "Удалено копий"
    const char* failure; // "Ошибка удаления копий"
};

WayWords wordsFor(Way way) {
    // Without a default label a compiler can warn when a new way is not handled; the empty words
    // after the switch serve only a value outside the enumeration.
    switch (way) {
    case Way::Delete:
        return {"Удаление копий", "Удалено копий", "Ошибка удаления копий"};
    case Way::Trash:
        return {"Перемещение копий в корзину", "Перемещено в корзину копий",
                "Ошибка перемещения копий в корзину"};
    case Way::Link:
        return {"Замена копий жёсткими ссылками", "Заменено жёсткими ссылками копий",
                "Ошибка замены копий жёсткими ссылками"};
    case Way::Reflink:
        return {"Замена копий ссылками на общие данные", "Заменено ссылками на общие данные копий",
                "Ошибка замены копий ссылками на общие данные"};
    }
    return {"", "", ""};
}

// What the copies that went gave back: freed bytes, or for a reflink bytes now shared. A
// removal says apart what came back for certain, what may have (a file system that cannot
// tell whether blocks are shared) and what something else still holds.
QString bytesText(Way way, const HandOverSummary& summary) {
    if (way == Way::Reflink)
        return QStringLiteral("теперь общие с оставляемыми файлами байт: %1")
            .arg(summary.bytesShared);
    if (way == Way::Trash) {
        QString text =
            QStringLiteral("освободится при очистке корзины байт: %1").arg(summary.bytesFreed);
        // The upper figure appears only when it differs from the plain one, so ordinary files get
        // a single number.
        if (summary.bytesUpTo > summary.bytesFreed)
            text += QStringLiteral(" (до %1, когда уйдут и другие имена этих файлов)")
                        .arg(summary.bytesUpTo);
        return text;
    }
    // Delete and Link both end up here, the other two ways having returned above.
    QString text = QStringLiteral("освобождено: ") + sizeText(summary.bytesFreed, false);
    // The second figure includes the first: with 4096 bytes certain and 8192 unknown the text
    // gives 4096 and then 12288.
    if (summary.copiesUnknown > 0)
        text += QStringLiteral(" наверняка, ") +
                sizeText(checkedAdd(summary.bytesFreed, summary.bytesUnknown), true) +
                QStringLiteral(" вместе с копиями, чья файловая система не сообщает, общие ли у "
                               "них блоки: %1")
                    .arg(summary.copiesUnknown);
    // Independent of the unknown part, so one text can carry both additions.
    if (summary.copiesHeld > 0)
        text += QStringLiteral("; ещё занято в другом месте: ") +
                sizeText(summary.bytesHeld, false) +
                QStringLiteral(", копий: %1 (другие имена, общие блоки или нижний слой overlay)")
                    .arg(summary.copiesHeld);
    return text;
}

} // namespace

bool leftByChoice(const CopyOutcome& copy) {
    return copy.state == CopyState::LeftAlone && isChoice(copy.reason);
}

OutcomeView presentOutcome(const RemovalOutcome& outcome) {
    const WayWords words = wordsFor(outcome.way);
    OutcomeView view;
    if (!outcome.failure.isEmpty()) {
        // The detail and both lists stay empty on this path. The failure text is joined with + and
        // not passed through arg(), so a percent sign in it is left as it is.
        view.status = QString::fromUtf8(words.failure) + QStringLiteral(": ") + outcome.failure;
        return view;
    }
    const HandOverSummary& summary = outcome.result.summary;
    ReportSection section, needless, journals;
    int64_t byChoice = 0;
    for (const CopyOutcome& copy : outcome.result.outcomes) {
        // Collected before the state is looked at, so a journal is listed even for a copy that is
        // done or was left by choice.
        if (!copy.leftJournal.empty()) journals.lines << leftJournalText(copy);
        if (copy.state == CopyState::Done) continue;
        // Such copies add to a count in the detail only and get no line in a list.
        if (leftByChoice(copy)) {
            byChoice = checkedAdd(byChoice, 1);
            continue;
        }
        // visibleName() keeps each copy on one line even if its name holds a newline, so the
        // entries of the list match the count in its heading.
        const QString line = visibleName(copy.path) + QStringLiteral(": ") + copyReasonText(copy);
        (copy.state == CopyState::NothingToDo ? needless : section).lines << line;
    }
    if (!needless.lines.isEmpty()) {
        needless.heading =
            QStringLiteral("Не тронуты: делать нечего (%1):").arg(needless.lines.size());
        view.notes.push_back(std::move(needless));
    }
    // Counted from the collected lines, which leaves out copies kept by choice and those that
    // needed nothing.
    const auto leftAlone = static_cast<qint64>(section.lines.size());
    view.detail = QString::fromUtf8(words.done) + QStringLiteral(": %1, ").arg(summary.done) +
                  bytesText(outcome.way, summary);
    if (byChoice > 0)
        view.detail += QStringLiteral("; не тронуты по вашему выбору: %1").arg(byChoice);
    if (summary.nothingToDo > 0)
        view.detail += QStringLiteral("; не тронуты, делать нечего: %1 (список в меню строки "
                                      "состояния)")
                           .arg(summary.nothingToDo);
    // Journals a copy's turn could not remove are named after the copies left alone.
    const auto nameJournals = [&] {
        if (journals.lines.isEmpty()) return;
        journals.heading = QStringLiteral("Остались записи для восстановления (%1):")
                               .arg(static_cast<qint64>(journals.lines.size()));
        view.refused.push_back(std::move(journals));
    };
    // With 9 copies done, 2 kept by choice and 1 needing nothing, leftAlone is 0 and the status is
    // the ready text. Journals can still put a section into refused in this case.
    if (leftAlone == 0) {
        view.status = QStringLiteral("Всегда готов...");
        nameJournals();
        return view;
    }
    view.status = QString::fromUtf8(words.done) +
                  QStringLiteral(": %1, оставлено: %2 (список в меню строки состояния)")
                      .arg(summary.done)
                      .arg(leftAlone);
    section.heading = QStringLiteral("Оставлены на месте (%1):").arg(leftAlone);
    // Goes in before nameJournals() runs, since the order in refused is the order of the sections.
    view.refused.push_back(std::move(section));
    nameJournals();
    return view;
}

QString progressText(Way way, RemovalProgress progress) {
    return QString::fromUtf8(wordsFor(way).going) +
           QStringLiteral(": %1 из %2...").arg(progress.done).arg(progress.total);
}

QString wayCommand(Way way) {
    switch (way) {
    case Way::Trash:
        return QStringLiteral("Переместить копии в корзину");
    case Way::Link:
        return QStringLiteral("Заменить копии жёсткими ссылками");
    case Way::Reflink:
        return QStringLiteral("Заменить копии ссылками на общие данные (reflink)");
    case Way::Delete:
        // Leaves the switch for the shared return below, which also answers for a value outside
        // the enumeration.
        break;
    }
    return QStringLiteral("Удалить копии");
}

QString wayQuestion(Way way, const TFileTree& copyTree) {
    // The count and the size in the question come from the same plan, so they describe the same
    // set of copies.
    const TablePlan space = planOf(copyTree);
    if (space.copies == 0) return {};
    return wayCommand(way) + QStringLiteral("? Это все копии таблицы: ") +
           QString::fromStdString(groupedDigits(space.copies, RussianSizes.groupMark)) +
           QStringLiteral(", ") + sizeText(space.bytes, space.upTo) + u'.';
}

} // namespace vellicor::ui
