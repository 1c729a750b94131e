#pragma once

// A horizontal splitter bar, itself a bottom band of an AnchoredPanel, that
// sets the height of the band beyond it (the control below it), as the
// platform's splitter does: it finds that control among its siblings when a
// drag starts, and leaves the fill band at least MinimumSize.
//
// A drag proposes a height (the height at the press minus the distance the
// mouse has moved down), clamped between MinimumSize and the largest height
// fixed at the press; a proposal of exactly MinimumSize snaps the control
// shut (0). While the button is held only a checkered bar shows where the
// splitter would come to lie; the height is applied on release. A press and
// release without moving applies the clamped height without the snap, so a
// shut control opens to MinimumSize. Escape cancels the drag.

#include <QWidget>

class AnchoredPanel;

class Splitter : public QWidget {
    Q_OBJECT
public:
    static constexpr int MinimumSize = 30;

    explicit Splitter(AnchoredPanel* parent);

    bool isDragging() const { return dragging; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void endDrag();

    AnchoredPanel* panel;
    // The control being resized, for the length of a drag.
    QWidget* control = nullptr;
    bool dragging = false;
    bool moved = false;
    int pressY = 0;
    int startSize = 0;
    int maximumSize = 0;
    int proposed = 0;
    QWidget* dragBar;
};
