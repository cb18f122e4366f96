// The window's simple controls: what each must do beyond the plain Qt widget it stands on.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QWidget>

namespace vellicor::ui {

// A panel with a raised one-pixel border that tells when it has changed size.
class Panel : public QFrame {
    Q_OBJECT
public:
    explicit Panel(QWidget* parent);

signals:
    void resized();

protected:
    void resizeEvent(QResizeEvent* event) override;
};

// A label sized to its text: as wide as the text, 13 pixels high. A right-justified one keeps
// its right edge where it is and grows or shrinks to the left.
class Label : public QLabel {
public:
    enum class Justify { Left, Right };

    Label(const QString& text, QWidget* parent, Justify justify = Justify::Left);
    // Hides QLabel::setText, so that every change of text resizes the label.
    void setText(const QString& text);

protected:
    void changeEvent(QEvent* event) override;

private:
    Justify justify_;
};

// A single-line field with its label 3 pixels above it; the label follows the field.
class LabeledEdit : public QLineEdit {
public:
    LabeledEdit(const QString& label, QWidget* parent);
    QLabel* editLabel() const { return editLabel_; }

protected:
    void moveEvent(QMoveEvent* event) override;

private:
    void placeLabel();

    Label* editLabel_;
};

// A status bar with exactly one panel, of a fixed width, whose text is the status text. What
// the panel cannot show is its tooltip: the whole text, and a detail below it if one is set.
class StatusBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int PanelWidth = 500;

    explicit StatusBar(QWidget* parent);
    QString text() const { return text_; }
    // Clears the detail: it belongs to the text it was set with.
    void setText(const QString& text);
    void setDetail(const QString& detail) { detail_ = detail; }
    // The text, then the detail on lines of their own.
    QString toolTipText() const;
    // Tells assistive technology that the text is one to hear (a summary, a failure, an
    // outcome), not one of the many texts of a run's steps.
    void announce();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QString text_;
    QString detail_;
};

} // namespace vellicor::ui
