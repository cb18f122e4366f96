// How the end of a removal reads, for each way copies go: the status text, its tooltip, the
// list of copies that were left alone, and the copies that needed nothing.
#pragma once

#include "ui/copy_removal.h"
#include "ui/report_dialog.h"

#include <QString>
#include <vector>

namespace vellicor::ui {

struct OutcomeView {
    QString status;                     // exactly "Всегда готов..." when every copy went
    QString detail;                     // the counts and the bytes, for the tooltip
    std::vector<ReportSection> refused; // empty when every copy went
    std::vector<ReportSection> notes;   // copies that needed nothing: no refusal
};

// Copies the user took out of the right-hand column (protected or spared) stay by choice:
// they are neither counted nor listed as left alone.
bool leftByChoice(const CopyOutcome& copy);

OutcomeView presentOutcome(const RemovalOutcome& outcome);
// "Удаление копий: 3 из 12..."
QString progressText(Way way, RemovalProgress progress);
// The menu entry for each way but Delete.
QString wayCommand(Way way);
// "Заменить копии жёсткими ссылками? Это все копии таблицы: 12, 4,0 КиБ (4 096 байт)."; empty
// when no copy of copyTree would be acted on.
QString wayQuestion(Way way, const TFileTree& copyTree);

} // namespace vellicor::ui
