// What assistive technology reads from the window's own controls: the status bar's text, the
// gauge's value, and the results grid as a table of cells under its header row.
#pragma once

namespace vellicor::ui {

// Installs the factory for StatusBar, Gauge and StringGrid; the first call only.
void installAccessibility();

} // namespace vellicor::ui
