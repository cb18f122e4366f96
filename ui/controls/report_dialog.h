// A list the user can read, select and copy: what a scan run left out, or the copies a
// deletion left alone. Never modal: it opens beside the window and nothing waits for it.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <vector>

class QPlainTextEdit;

namespace vellicor::ui {

struct ReportSection {
    QString heading; // "Не прочитаны (3):"
    QStringList lines;
};

class ReportDialog : public QDialog {
public:
    ReportDialog(QWidget* owner, const QString& title);
    void setSections(const std::vector<ReportSection>& sections);
    // The whole list as plain text, one entry a line, as "Копировать" puts it on the clipboard.
    QString text() const;

private:
    QPlainTextEdit* text_;
};

// Shows the report called name (its object name) under owner, made on first use and brought to
// the front afterwards, with the given sections.
ReportDialog* showReport(QWidget* owner, const char* name, const QString& title,
                         const std::vector<ReportSection>& sections);

} // namespace vellicor::ui
