#pragma once

// A horizontal splitter bar that sets the height of the control below it.
//
// A drag proposes a height (the height at the press minus the distance the
// mouse has moved down), clamped between MinimumSize and the largest height
// fixed at the press; a proposal of exactly MinimumSize snaps the control
// shut (0). While the button is held only a checkered bar shows where the
// splitter would come to lie; the height is applied on release. A press and
// release without moving applies the clamped height without the snap, so a
// shut control opens to MinimumSize. Escape cancels the drag.

#include <QWidget>

#include <functional>

class Splitter : public QWidget {
    Q_OBJECT
public:
    static constexpr int MinimumSize = 30;

    explicit Splitter(QWidget* parent = nullptr);

    // Set by the owner: the control's height now, the largest height it may
    // take, and applying a new height.
    std::function<int()> controlSize;
    std::function<int()> maximumControlSize;
    std::function<void(int)> setControlSize;

    bool isDragging() const { return dragging; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void endDrag();

    bool dragging = false;
    bool moved = false;
    int pressY = 0;
    int startSize = 0;
    int maximumSize = 0;
    int proposed = 0;
    QWidget* dragBar;
};
