// A file system name made fit to read on one line: nothing in it can hide or break a line.
#pragma once

#include <QString>
#include <string_view>

namespace vellicor::ui {

// The bytes decoded as UTF-8, with a newline shown as "↵", other control characters as their
// control pictures ("␉" for a tab, "␡" for DEL), C1 controls as \uNNNN, and each byte that is
// not part of valid UTF-8 as \xNN. Only for display: the bytes themselves name the file.
QString visibleName(std::string_view bytes);

// A tooltip shown as plain text whatever it holds (a path may look like markup), its lines
// unwrapped.
QString plainToolTip(const QString& text);

} // namespace vellicor::ui
