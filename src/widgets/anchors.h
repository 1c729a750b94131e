#pragma once

// Child geometry the way the windows' layouts declare it, in one routine.
//
// A child is either a band or anchored:
//  - a band lies along the parent's top or bottom edge at the parent's full
//    width and keeps its height; bands stack from their edge inward in the
//    order they are added, and the one fill band takes what they leave;
//  - an anchored child has a design rectangle inside a parent of a design
//    size, and edges it is anchored to. When the parent is resized, a child
//    anchored left and right keeps its left edge and grows with the parent;
//    one anchored to neither side keeps its size and moves its centre in
//    proportion to the parent's width; the same rules apply vertically to
//    top and bottom, except that a child anchored only to the bottom keeps
//    its distance from the bottom edge.

#include <QFlags>
#include <QFrame>
#include <QRect>
#include <QSize>

#include <vector>

class QWidget;

enum class Anchor { Left = 1, Top = 2, Right = 4, Bottom = 8 };
Q_DECLARE_FLAGS(Anchors, Anchor)
Q_DECLARE_OPERATORS_FOR_FLAGS(Anchors)

enum class Band { Top, Bottom, Fill };

QRect anchoredGeometry(const QRect& design, Anchors anchors, const QSize& designParent,
                       const QSize& parent);

// Places the children of one container by their bands and anchors.
class AnchorLayout {
public:
    explicit AnchorLayout(QSize designSize)
        : designSize(designSize)
    {
    }
    // Places the child at its design rectangle and keeps it for apply().
    void add(QWidget* child, const QRect& design, Anchors anchors);
    // A band of the given height (none for the fill band).
    void addBand(QWidget* child, Band band, int height = 0);

    // A band's height, and a new one for the next apply().
    int bandHeight(const QWidget* child) const;
    void setBandHeight(const QWidget* child, int height);
    // The band next to this one on the side of its edge: below a bottom
    // band, above a top band; none for the outermost and for the fill band.
    QWidget* bandBeyond(const QWidget* child) const;
    // The heights of the top and bottom bands together.
    int edgeBandsHeight() const;

    void apply(const QSize& parentSize) const;

private:
    struct Item {
        QWidget* widget;
        QRect design;
        Anchors anchors;
        bool isBand;
        Band band;
        int height;
    };
    Item* find(const QWidget* child);
    const Item* find(const QWidget* child) const;

    QSize designSize;
    std::vector<Item> items;
};

// A panel whose children follow their bands and anchors when it is resized.
class AnchoredPanel : public QFrame {
public:
    AnchoredPanel(QSize designSize, QWidget* parent)
        : QFrame(parent)
        , anchors(designSize)
    {
    }
    AnchorLayout& anchorLayout() { return anchors; }
    // Lays the children out anew, after a band changed its height.
    void relayout() { anchors.apply(size()); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    AnchorLayout anchors;
};
