// ReportDialog: a read-only text with a copy button.
#include "ui/controls/report_dialog.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vellicor::ui {

// Shows sections of text lines in a non-modal window that is reused. showReport looks for the
// dialog by object name below its owner, creates it if there is none, then replaces the text and
// brings the window to the front.
ReportDialog::ReportDialog(QWidget* owner, const QString& title)
    : QDialog(owner), text_(new QPlainTextEdit(this)) {
    setWindowTitle(title);
    setAccessibleName(title);
    setModal(false);
    text_->setObjectName(QStringLiteral("ReportText"));
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap); // one entry, one line
    text_->setAccessibleName(title);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton* copy =
        buttons->addButton(QStringLiteral("Копировать все"), QDialogButtonBox::ActionRole);
    copy->setObjectName(QStringLiteral("CopyReport"));
    connect(copy, &QPushButton::clicked, this,
            [this] { QGuiApplication::clipboard()->setText(text()); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_);
    layout->addWidget(buttons);
    resize(640, 360);
}

void ReportDialog::setSections(const std::vector<ReportSection>& sections) {
    QStringList all;
    for (const ReportSection& section : sections) {
        // A section without lines loses its heading too. The blank line goes before every section
        // but the first one shown, so none is left at the start or end.
        if (section.lines.isEmpty()) continue;
        if (!all.isEmpty()) all << QString();
        all << section.heading << section.lines;
    }
    text_->setPlainText(all.join(u'\n'));
}

QString ReportDialog::text() const {
    return text_->toPlainText();
}

ReportDialog* showReport(QWidget* owner, const char* name, const QString& title,
                         const std::vector<ReportSection>& sections) {
    // Closing only hides the dialog, so a later call finds it again by this name; the title counts
    // only when the dialog is created.
    auto* dialog = owner->findChild<ReportDialog*>(QString::fromLatin1(name));
    if (!dialog) {
        dialog = new ReportDialog(owner, title);
        dialog->setObjectName(QString::fromLatin1(name));
    }
    dialog->setSections(sections);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

} // namespace vellicor::ui
