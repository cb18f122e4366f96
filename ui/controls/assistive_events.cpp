// One observer beside Qt's own delivery of accessibility events.
#include "ui/controls/assistive_events.h"

#include <QAccessible>

namespace vellicor::ui {
namespace {

std::function<void(QAccessibleEvent&)> observer;

} // namespace

void tellAssistiveTechnology(QAccessibleEvent& event) {
    if (observer) observer(event);
    QAccessible::updateAccessibility(&event);
}

void installAccessibilityObserver(std::function<void(QAccessibleEvent&)> replacement) {
    observer = std::move(replacement);
}

} // namespace vellicor::ui
