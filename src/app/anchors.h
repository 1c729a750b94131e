#pragma once

// Child geometry by anchors, the way the window's layout declares it: each
// child has a design rectangle inside a parent of a design size, and edges
// it is anchored to. When the parent is resized:
//  - anchored left and right: the left edge stays, the width grows with the
//    parent;
//  - anchored to neither side: the size stays and the horizontal centre
//    moves in proportion to the parent's width;
//  - the same rules apply vertically to top and bottom, except that a child
//    anchored only to the bottom keeps its distance from the bottom edge.

#include <QFlags>
#include <QFrame>
#include <QRect>
#include <QSize>

#include <vector>

class QWidget;

enum class Anchor { Left = 1, Top = 2, Right = 4, Bottom = 8 };
Q_DECLARE_FLAGS(Anchors, Anchor)
Q_DECLARE_OPERATORS_FOR_FLAGS(Anchors)

QRect anchoredGeometry(const QRect& design, Anchors anchors, const QSize& designParent,
                       const QSize& parent);

// Places the children of one container by their anchors.
class AnchorLayout {
public:
    explicit AnchorLayout(QSize designSize)
        : designSize(designSize)
    {
    }
    // Places the child at its design rectangle and keeps it for apply().
    void add(QWidget* child, const QRect& design, Anchors anchors);
    void apply(const QSize& parentSize) const;

private:
    struct Item {
        QWidget* widget;
        QRect design;
        Anchors anchors;
    };
    QSize designSize;
    std::vector<Item> items;
};

// A panel whose children follow their anchors when it is resized.
class AnchoredPanel : public QFrame {
public:
    AnchoredPanel(QSize designSize, QWidget* parent)
        : QFrame(parent)
        , anchors(designSize)
    {
    }
    void addAnchored(QWidget* child, const QRect& design, Anchors childAnchors)
    {
        anchors.add(child, design, childAnchors);
    }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    AnchorLayout anchors;
};
