// The progress gauge: a horizontal bar from 0 to 100 with the percentage written in its middle.
#pragma once

#include <QWidget>

namespace vellicor::ui {

class Gauge : public QWidget {
    Q_OBJECT
public:
    explicit Gauge(QWidget* parent);

    int progress() const { return progress_; }
    // Values outside 0..100 are clamped; the bar is repainted only when what it shows changes.
    void setProgress(int percent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int progress_ = 0;
};

} // namespace vellicor::ui
