// How the end of Delete copies reads: the status text, its tooltip, and the list of copies
// that were left alone.
#pragma once

#include "ui/copy_removal.h"
#include "ui/report_dialog.h"

#include <QString>
#include <vector>

namespace vellicor::ui {

struct OutcomeView {
    QString status;                     // exactly "Всегда готов..." when every copy went
    QString detail;                     // the counts and the bytes freed, for the tooltip
    std::vector<ReportSection> refused; // empty when every copy went
};

OutcomeView presentOutcome(const RemovalOutcome& outcome);
// "Удаление копий: 3 из 12..."
QString progressText(RemovalProgress progress);

} // namespace vellicor::ui
