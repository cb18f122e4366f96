// Drawing a results cell: every ";"-separated piece of its text on a line of its own.
#pragma once

#include <QRect>
#include <QString>
#include <cstdint>

class QPainter;

namespace vellicor::ui {

// The top of line i of a cell, in the negative-for-pixels font height convention: the line
// step is 3 - fontHeight, the same as the step of the row heights. Raises an overflow error
// outside the 32-bit range.
int32_t cellLineTop(int32_t cellTop, int32_t line, int32_t fontHeight);

// Fills rect with the painter's brush, then draws each piece of text at the rect's left edge
// and the top of its line, in the painter's font and pen: no margin, no clipping to the cell,
// no ellipsis. Drawing at a point takes the baseline, hence the font's ascent below the top.
void drawCellLines(QPainter& painter, const QRect& rect, const QString& text, int32_t fontHeight);

} // namespace vellicor::ui
