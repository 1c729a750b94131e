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
    items.push_back({child, design, anchors, false, Band::Fill, 0});
}

void AnchorLayout::addBand(QWidget* child, Band band, int height)
{
    items.push_back({child, {}, {}, true, band, height});
}

AnchorLayout::Item* AnchorLayout::find(const QWidget* child)
{
    for (Item& item : items)
        if (item.widget == child)
            return &item;
    return nullptr;
}

const AnchorLayout::Item* AnchorLayout::find(const QWidget* child) const
{
    return const_cast<AnchorLayout*>(this)->find(child);
}

int AnchorLayout::bandHeight(const QWidget* child) const
{
    const Item* item = find(child);
    return item ? item->height : 0;
}

void AnchorLayout::setBandHeight(const QWidget* child, int height)
{
    if (Item* item = find(child))
        item->height = height;
}

QWidget* AnchorLayout::bandBeyond(const QWidget* child) const
{
    const Item* item = find(child);
    if (!item || !item->isBand || item->band == Band::Fill)
        return nullptr;
    // Bands stack from their edge in the order added: the one beyond is the
    // last of the same edge added before it.
    QWidget* beyond = nullptr;
    for (const Item& other : items) {
        if (&other == item)
            break;
        if (other.isBand && other.band == item->band)
            beyond = other.widget;
    }
    return beyond;
}

int AnchorLayout::edgeBandsHeight() const
{
    int total = 0;
    for (const Item& item : items)
        if (item.isBand && item.band != Band::Fill)
            total += item.height;
    return total;
}

void AnchorLayout::apply(const QSize& parentSize) const
{
    const int width = parentSize.width();
    int top = 0;
    int bottom = parentSize.height();
    for (const Item& item : items) {
        if (!item.isBand) {
            item.widget->setGeometry(
                anchoredGeometry(item.design, item.anchors, designSize, parentSize));
        } else if (item.band == Band::Top) {
            item.widget->setGeometry(0, top, width, item.height);
            top += item.height;
        } else if (item.band == Band::Bottom) {
            bottom -= item.height;
            item.widget->setGeometry(0, bottom, width, item.height);
        }
    }
    // The fill band takes what the edges leave, nothing when they meet.
    for (const Item& item : items)
        if (item.isBand && item.band == Band::Fill)
            item.widget->setGeometry(0, top, width, qMax(0, bottom - top));
}

void AnchoredPanel::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    relayout();
}
