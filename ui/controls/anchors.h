// Keeps child controls at fixed distances from the edges of their parent as it resizes.
#pragma once

#include <QFlags>
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <vector>

namespace vellicor::ui {

enum class Anchor { Left = 1, Top = 2, Right = 4, Bottom = 8 };
Q_DECLARE_FLAGS(Anchors, Anchor)
Q_DECLARE_OPERATORS_FOR_FLAGS(Anchors)

// An edge that is anchored keeps its distance to the same edge of the parent. Anchored on both
// sides, a control stretches; on the far side only, it moves and keeps its own size. The
// distances are taken when the control is anchored, from the geometry it has then.
class Anchoring : public QObject {
public:
    // Places control at its start geometry and anchors it in its parent.
    static void place(QWidget* control, const QRect& geometry, Anchors anchors);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        QPointer<QWidget> control;
        Anchors anchors;
        QMargins distances; // to the parent's left, top, right and bottom
    };

    explicit Anchoring(QWidget* parent);
    static Anchoring* of(QWidget* parent);
    void arrange() const;

    std::vector<Entry> entries_;
};

} // namespace vellicor::ui
