// What assistive technology reads from the window's own controls: the status bar's text, the
// gauge's value, and the results grid as a table of cells under its header row.
#pragma once

#include <functional>

class QAccessibleEvent;

namespace vellicor::ui {

// Installs the factory for StatusBar, Gauge and StringGrid; the first call only.
void installAccessibility();

// Raises event for assistive technology. Qt passes events on only while a screen reader
// listens, so the window's own events also go to an observer, for tests.
void tellAssistiveTechnology(QAccessibleEvent& event);
// For tests; an empty one removes it.
void installAccessibilityObserver(std::function<void(QAccessibleEvent&)> observer);

} // namespace vellicor::ui
