// Outcome texts of Delete copies.
#include "ui/copy_outcome.h"

#include "ui/visible_text.h"

namespace vellicor::ui {

OutcomeView presentOutcome(const RemovalOutcome& outcome) {
    OutcomeView view;
    if (!outcome.failure.isEmpty()) {
        view.status = QStringLiteral("Ошибка удаления копий: ") + outcome.failure;
        return view;
    }
    const auto refused = static_cast<qint64>(outcome.refused.size());
    const QString counts = QStringLiteral("Удалено копий: %1, освобождено байт: %2")
                               .arg(outcome.removed)
                               .arg(outcome.bytesFreed);
    if (refused == 0) {
        view.status = QStringLiteral("Всегда готов...");
        view.detail = counts;
        return view;
    }
    view.status =
        QStringLiteral("Удалено копий: %1, оставлено: %2 (список в меню строки состояния)")
            .arg(outcome.removed)
            .arg(refused);
    view.detail = counts;
    ReportSection section{QStringLiteral("Оставлены на месте (%1):").arg(refused), {}};
    for (const RefusedCopy& copy : outcome.refused)
        section.lines << visibleName(copy.path) + QStringLiteral(": ") + copy.reason;
    view.refused.push_back(std::move(section));
    return view;
}

QString progressText(RemovalProgress progress) {
    return QStringLiteral("Удаление копий: %1 из %2...").arg(progress.done).arg(progress.total);
}

} // namespace vellicor::ui
