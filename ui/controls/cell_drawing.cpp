// Cell lines at top + 2 + i x (3 - H).
#include "ui/controls/cell_drawing.h"

#include "catalogue/checked.h"

#include <QPainter>

namespace vellicor::ui {

int32_t cellLineTop(int32_t cellTop, int32_t line, int32_t fontHeight) {
    const int64_t step = checkedSub(3, fontHeight);
    return checkedInt32(checkedAdd(checkedAdd(cellTop, 2), checkedMul(line, step)));
}

void drawCellLines(QPainter& painter, const QRect& rect, const QString& text, int32_t fontHeight) {
    painter.fillRect(rect, painter.brush());
    const int ascent = painter.fontMetrics().ascent();
    qsizetype start = 0;
    for (int32_t line = 0;; ++line) {
        const qsizetype separator = text.indexOf(u';', start);
        const qsizetype end = separator < 0 ? text.size() : separator;
        const int top = cellLineTop(rect.top(), line, fontHeight);
        painter.drawText(QPoint(rect.left(), top + ascent), text.mid(start, end - start));
        // Tested after drawing, since the last piece has no separator behind it; an empty text
        // still draws one empty line.
        if (separator < 0) return;
        start = separator + 1;
    }
}

} // namespace vellicor::ui
