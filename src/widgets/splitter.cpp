/*
 * Turns a mouse drag into a new height for the neighbouring band. The press records the control,
 * the starting height and the limit; each move only recomputes the proposed height and places the
 * drag bar; the release ends the drag, stores the height in the panel's layout and lays the panel
 * out again. An event filter on the application, present just while dragging, catches Escape,
 * since the splitter takes no focus and would get no keys itself.
 */
#include "splitter.h"

#include "anchors.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {

// The bar that shows, during a drag, where the splitter would come to lie.
class DragBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QBrush(Qt::black, Qt::Dense4Pattern));
    }
};

} // namespace

Splitter::Splitter(AnchoredPanel* parent)
    : QWidget(parent)
    , panel(parent)
    , dragBar(new DragBar(parent))
{
    setCursor(Qt::SizeVerCursor);
    setFocusPolicy(Qt::NoFocus);
    dragBar->setAttribute(Qt::WA_TransparentForMouseEvents);
    dragBar->hide();
}

void Splitter::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || dragging)
        return;
    AnchorLayout& layout = panel->anchorLayout();
    control = layout.bandBeyond(this);
    if (!control)
        return;
    dragging = true;
    moved = false;
    pressY = event->globalPosition().toPoint().y();
    startSize = layout.bandHeight(control);
    // The fill band keeps at least the minimum: the panel's height less
    // every edge band but the control itself.
    maximumSize = panel->height() - MinimumSize - layout.edgeBandsHeight() + startSize;
    proposed = startSize;
    qApp->installEventFilter(this);
}

void Splitter::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging)
        return;
    const int distance = event->globalPosition().toPoint().y() - pressY;
    // Jitter without vertical travel still counts as a click. Once the mouse has moved, coming
    // back to the starting point is a real proposal.
    if (distance == 0 && !moved)
        return;
    moved = true;
    // With a start of 100 and a maximum of 200, moving down 40 proposes 60; moving down 80 gives
    // 20, raised to 30 and then snapped to 0. The minimum is applied last, so it wins when the
    // maximum is smaller.
    proposed = qMax(MinimumSize, qMin(startSize - distance, maximumSize));
    if (proposed == MinimumSize)
        proposed = 0;
    // The bar shifts by the height the control loses: from 100 to 60 puts it 40 pixels below the
    // splitter.
    dragBar->setGeometry(x(), y() + startSize - proposed, width(), height());
    dragBar->raise();
    dragBar->show();
}

void Splitter::mouseReleaseEvent(QMouseEvent* event)
{
    if (!dragging || event->button() != Qt::LeftButton)
        return;
    const int size = moved ? proposed : qMax(MinimumSize, qMin(startSize, maximumSize));
    endDrag();
    panel->anchorLayout().setBandHeight(control, size);
    panel->relayout();
}

void Splitter::endDrag()
{
    // Shared by release and Escape. The control stays set, because the release handler still needs
    // it after this call.
    dragging = false;
    qApp->removeEventFilter(this);
    dragBar->hide();
}

bool Splitter::eventFilter(QObject* watched, QEvent* event)
{
    if (dragging && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        endDrag();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void Splitter::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Dark));
}
