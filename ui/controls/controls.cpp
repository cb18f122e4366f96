// Panel, Label, LabeledEdit and StatusBar.
#include "ui/controls/controls.h"

#include "ui/controls/assistive_events.h"
#include "ui/controls/visible_text.h"

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QToolTip>
#include <qdrawutil.h>

namespace vellicor::ui {

namespace {

// Implements small widgets that keep their own geometry or text up to date. The label recomputes
// its width when its text or font changes, and the labelled field moves its label along with
// itself. The status bar repaints when its text changes but raises an accessibility event only in
// announce, so the text must be set before that call.
constexpr int LabelHeight = 13;
constexpr int EditLabelSpacing = 3;

} // namespace

Panel::Panel(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
}

void Panel::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    emit resized();
}

Label::Label(const QString& text, QWidget* parent, Justify justify)
    : QLabel(parent), justify_(justify) {
    setTextFormat(Qt::PlainText); // paths are never markup
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setText(text);
}

void Label::setText(const QString& text) {
    QLabel::setText(text);
    const int width = fontMetrics().horizontalAdvance(text);
    // QRect::right() is the last pixel inside, hence the + 1: a label at x 100, 50 wide, ends at
    // 150, and a new width of 30 puts it at 120.
    const int left = justify_ == Justify::Right ? geometry().right() + 1 - width : x();
    setGeometry(left, y(), width, LabelHeight);
}

void Label::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) setText(text());
}

LabeledEdit::LabeledEdit(const QString& label, QWidget* parent)
    : QLineEdit(parent), editLabel_(new Label(label, parent)) {
    placeLabel();
}

void LabeledEdit::moveEvent(QMoveEvent* event) {
    QLineEdit::moveEvent(event);
    placeLabel();
}

void LabeledEdit::placeLabel() {
    editLabel_->move(x(), y() - editLabel_->height() - EditLabelSpacing);
}

StatusBar::StatusBar(QWidget* parent) : QWidget(parent) {
    // The status bar keeps the desktop's status-bar font instead of the window's; a font whose
    // every property counts as set is not overridden by what the parent propagates.
    QFont font = QApplication::font("QStatusBar");
    font.setResolveMask(QFont::AllPropertiesResolved);
    setFont(font);
}

void StatusBar::setText(const QString& text) {
    // Cleared before the early return, so that setting the same text again also drops the old
    // detail. setDetail must therefore follow setText.
    detail_.clear();
    if (text == text_) return;
    text_ = text;
    update();
}

QString StatusBar::toolTipText() const {
    return detail_.isEmpty() ? text_ : text_ + u'\n' + detail_;
}

void StatusBar::announce() {
    QAccessibleEvent nameChanged(this, QAccessible::NameChanged);
    tellAssistiveTechnology(nameChanged);
}

bool StatusBar::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QWidget::event(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    QToolTip::showText(help->globalPos(), plainToolTip(toolTipText()), this);
    return true;
}

void StatusBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect panel(0, 0, PanelWidth, height());
    qDrawShadePanel(&painter, panel, palette(), true, 1);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(panel.adjusted(3, 1, -3, -1), Qt::AlignLeft | Qt::AlignVCenter, text_);
}

} // namespace vellicor::ui
