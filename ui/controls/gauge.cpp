// Gauge painting: the filled part in the selection colours, the text inverted where it crosses.
#include "ui/controls/gauge.h"

#include "ui/controls/assistive_events.h"

#include <QAccessible>
#include <QPainter>
#include <algorithm>

namespace vellicor::ui {

// Keeps a percentage and paints it as a bar; a changed value schedules a repaint and is reported
// to assistive technology.
Gauge::Gauge(QWidget* parent) : QWidget(parent) {}

void Gauge::setProgress(int percent) {
    const int clamped = std::clamp(percent, 0, 100);
    if (clamped == progress_) return;
    // Stored before the event goes out, because a listener may read the value back through
    // progress().
    progress_ = clamped;
    update();
    QAccessibleValueChangeEvent changed(this, progress_); // at most 101 a run
    tellAssistiveTechnology(changed);
}

void Gauge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect outer = rect();
    painter.setPen(palette().color(QPalette::Shadow));
    painter.setBrush(palette().base());
    painter.drawRect(outer.adjusted(0, 0, -1, -1));

    const QRect inner = outer.adjusted(1, 1, -1, -1);
    // Multiplying first keeps the integer division from giving 0 below 100 percent: a width of 198
    // at 33 gives 6534 / 100 = 65 pixels.
    const QRect filled(inner.topLeft(), QSize(inner.width() * progress_ / 100, inner.height()));
    painter.fillRect(filled, palette().highlight());

    const QString text = QString::number(progress_) + '%';
    painter.setClipRect(inner);
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(inner, Qt::AlignCenter, text);
    // Both passes centre the text in inner, so the letters coincide and only the colour changes at
    // the edge of the filled part.
    painter.setClipRect(filled);
    painter.setPen(palette().color(QPalette::HighlightedText));
    painter.drawText(inner, Qt::AlignCenter, text);
}

} // namespace vellicor::ui
