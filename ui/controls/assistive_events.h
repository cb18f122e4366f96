// The kit's way out to assistive technology: the controls raise their events here, below the
// accessibility interfaces that describe them, so that nothing in the kit includes back up.
#pragma once

#include <functional>

class QAccessibleEvent;

namespace vellicor::ui {

// Raises event for assistive technology. Qt passes events on only while a screen reader
// listens, so the window's own events also go to an observer, for tests.
void tellAssistiveTechnology(QAccessibleEvent& event);
// For tests; an empty one removes it.
void installAccessibilityObserver(std::function<void(QAccessibleEvent&)> observer);

} // namespace vellicor::ui
