// Anchoring: exact pixel positions that follow the parent's edges, where a layout would not.
#include "ui/controls/anchors.h"

#include <QEvent>
#include <algorithm>

namespace vellicor::ui {

Anchoring::Anchoring(QWidget* parent) : QObject(parent) {
    setObjectName("anchoring");
    parent->installEventFilter(this);
}

Anchoring* Anchoring::of(QWidget* parent) {
    if (auto* existing = parent->findChild<Anchoring*>("anchoring", Qt::FindDirectChildrenOnly))
        return existing;
    return new Anchoring(parent); // owned by parent
}

void Anchoring::place(QWidget* control, const QRect& geometry, Anchors anchors) {
    control->setGeometry(geometry);
    QWidget* parent = control->parentWidget();
    const QSize size = parent->size();
    const QMargins distances(geometry.left(), geometry.top(), size.width() - geometry.right() - 1,
                             size.height() - geometry.bottom() - 1);
    of(parent)->entries_.push_back({control, anchors, distances});
}

bool Anchoring::eventFilter(QObject* watched, QEvent* event) {
    // The filter runs before the parent's own resize handler, so that handler sees its
    // controls in their new places.
    if (event->type() == QEvent::Resize && watched == parent()) arrange();
    return false;
}

namespace {

// One axis: the start and length of a control along an edge pair of its parent.
struct Span {
    int start;
    int length;
};

Span follow(Span current, int parentLength, int nearDistance, int farDistance, bool nearAnchored,
            bool farAnchored) {
    if (nearAnchored && farAnchored)
        return {nearDistance, std::max(0, parentLength - nearDistance - farDistance)};
    if (farAnchored) return {parentLength - farDistance - current.length, current.length};
    return current;
}

} // namespace

void Anchoring::arrange() const {
    const QSize size = static_cast<QWidget*>(parent())->size();
    for (const Entry& entry : entries_) {
        if (!entry.control) continue;
        const QRect g = entry.control->geometry();
        const Span x = follow({g.x(), g.width()}, size.width(), entry.distances.left(),
                              entry.distances.right(), entry.anchors & Anchor::Left,
                              entry.anchors & Anchor::Right);
        const Span y = follow({g.y(), g.height()}, size.height(), entry.distances.top(),
                              entry.distances.bottom(), entry.anchors & Anchor::Top,
                              entry.anchors & Anchor::Bottom);
        entry.control->setGeometry(x.start, y.start, x.length, y.length);
    }
}

} // namespace vellicor::ui
