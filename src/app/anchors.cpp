#include "anchors.h"

#include <QWidget>

namespace {

// One axis. A child anchored at both ends stretches; one anchored only at
// the far end keeps its distance from it; one anchored at neither end keeps
// its size and moves its centre in proportion, rounded half away from zero.
void place(int designPos, int designLength, bool nearEdge, bool farEdge, int designParent,
           int parent, int& pos, int& length)
{
    pos = designPos;
    length = designLength;
    if (nearEdge && farEdge) {
        length = designLength + parent - designParent;
    } else if (farEdge) {
        pos = designPos + parent - designParent;
    } else if (!nearEdge) {
        const long long centre = designPos + designLength / 2;
        const long long scaled = centre * parent;
        const long long rounded = scaled >= 0
                                      ? (2 * scaled + designParent) / (2 * designParent)
                                      : -((-2 * scaled + designParent) / (2 * designParent));
        pos = static_cast<int>(rounded) - designLength / 2;
    }
}

} // namespace

QRect anchoredGeometry(const QRect& design, Anchors anchors, const QSize& designParent,
                       const QSize& parent)
{
    int x, width, y, height;
    place(design.x(), design.width(), anchors & Anchor::Left, anchors & Anchor::Right,
          designParent.width(), parent.width(), x, width);
    place(design.y(), design.height(), anchors & Anchor::Top, anchors & Anchor::Bottom,
          designParent.height(), parent.height(), y, height);
    return QRect(x, y, qMax(0, width), qMax(0, height));
}

void AnchorLayout::add(QWidget* child, const QRect& design, Anchors anchors)
{
    child->setGeometry(design);
    items.push_back({child, design, anchors});
}

void AnchorLayout::apply(const QSize& parentSize) const
{
    for (const Item& item : items)
        item.widget->setGeometry(
            anchoredGeometry(item.design, item.anchors, designSize, parentSize));
}

void AnchoredPanel::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    anchors.apply(size());
}
