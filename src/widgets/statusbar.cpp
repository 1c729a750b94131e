/*
 * Paints a row of text panels and mirrors them as accessible objects. Painting, repainting and the
 * screen reader's rectangles all go through panelRect, so they agree on where a panel lies.
 * Setting a text stores it, asks for a repaint of that panel and then notifies assistive
 * technology. The accessible objects keep no copy of the text but read it from the widget when
 * asked; the factory installed by the first StatusBar creates them on demand.
 */
#include "statusbar.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QSizeGrip>
#include <QStyle>
#include <QStyleOptionFrame>

#include <vector>

namespace {

// Declared ahead because the two classes refer to each other; the panel methods that need the full
// type are defined after it.
class BarAccessible;

// One panel, as a screen reader sees it: a piece of static text.
class PanelAccessible : public QAccessibleInterface {
public:
    PanelAccessible(BarAccessible* bar, int panel)
        : bar(bar)
        , panel(panel)
    {
    }

    bool isValid() const override;
    // A panel has no QObject of its own, so events about it have to be built from its interface.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::StaticText; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.readOnly = true;
        return s;
    }

private:
    // Not owned. The bar's destructor deletes its panels, so this pointer stays good for as long
    // as the panel exists.
    BarAccessible* bar;
    int panel;
};

class BarAccessible : public QAccessibleWidget {
public:
    explicit BarAccessible(StatusBar* bar)
        : QAccessibleWidget(bar, QAccessible::StatusBar)
    {
        // Registering hands each object to Qt's accessibility cache, and just the id is kept here.
        // The children are created once, which suffices because the number of panels is fixed when
        // the widget is constructed.
        for (int i = 0; i < bar->panelCount(); ++i)
            panels.push_back(
                QAccessible::registerAccessibleInterface(new PanelAccessible(this, i)));
    }
    ~BarAccessible() override
    {
        // The cache owns the panel objects, so they are deleted through it by id, not directly.
        for (QAccessible::Id id : panels)
            QAccessible::deleteAccessibleInterface(id);
    }

    StatusBar* bar() const { return static_cast<StatusBar*>(widget()); }

    int childCount() const override { return int(panels.size()); }
    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        return QAccessible::accessibleInterface(panels[std::size_t(index)]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        for (int i = 0; i < childCount(); ++i)
            if (QAccessible::accessibleInterface(panels[std::size_t(i)]) == child)
                return i;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        // Both the point and the panels' rectangles are in screen coordinates. A point outside the
        // panels yields null.
        for (int i = 0; i < childCount(); ++i)
            if (child(i)->rect().contains(x, y))
                return child(i);
        return nullptr;
    }
    // An accessible name set on the widget takes precedence over the first panel's text.
    QString text(QAccessible::Text t) const override
    {
        // The connection state: what a screen reader says for the bar.
        if (t == QAccessible::Name && bar()->accessibleName().isEmpty())
            return bar()->panelText(0);
        return QAccessibleWidget::text(t);
    }

private:
    std::vector<QAccessible::Id> panels;
};

bool PanelAccessible::isValid() const
{
    return bar->isValid();
}

QWindow* PanelAccessible::window() const
{
    return bar->window();
}

QAccessibleInterface* PanelAccessible::parent() const
{
    return bar;
}

QString PanelAccessible::text(QAccessible::Text t) const
{
    // The displayed text is given as the name; other kinds of text, such as a description, are
    // empty.
    return t == QAccessible::Name ? bar->bar()->panelText(panel) : QString();
}

QRect PanelAccessible::rect() const
{
    StatusBar* widget = bar->bar();
    const QRect local = widget->panelRect(panel);
    return QRect(widget->mapToGlobal(local.topLeft()), local.size());
}

QAccessibleInterface* statusBarFactory(const QString&, QObject* object)
{
    // Qt may ask the factory about objects of other classes; null leaves those to other factories.
    if (auto* bar = qobject_cast<StatusBar*>(object))
        return new BarAccessible(bar);
    return nullptr;
}

} // namespace

StatusBar::StatusBar(std::vector<int> panelWidths, QWidget* parent)
    : QWidget(parent)
    , widths(std::move(panelWidths))
    , grip(new QSizeGrip(this))
{
    // The static makes the installation happen once, however many bars are created; the comma
    // expression merely gives it a value to initialise with.
    static const bool factoryInstalled = (QAccessible::installFactory(statusBarFactory), true);
    Q_UNUSED(factoryInstalled);
    // One empty text per width keeps both lists the same length, so a panel index valid for one is
    // valid for the other.
    for (std::size_t i = 0; i < widths.size(); ++i)
        texts << QString();
}

void StatusBar::setPanelText(int panel, const QString& text)
{
    // An unchanged text causes neither a repaint nor a repeated announcement.
    if (texts[panel] == text)
        return;
    texts[panel] = text;
    update(panelRect(panel));

    // Screen readers announce a status bar whose name changes.
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(this);
    // The repaint is already requested by now, so without an interface only the announcements are
    // skipped.
    if (!bar)
        return;
    if (QAccessibleInterface* child = bar->child(panel)) {
        QAccessibleEvent changed(child, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&changed);
    }
    // The first panel's text doubles as the bar's name, so its change is reported a second time,
    // for the bar itself.
    if (panel == 0) {
        QAccessibleEvent changed(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&changed);
    }
}

QRect StatusBar::panelRect(int panel) const
{
    // For widths 100, 50 and -1 in a bar 400 wide, the third panel starts at 150 and is 250 wide.
    // In a bar narrower than 150 the rest would be negative and becomes 0.
    int left = 0;
    for (int i = 0; i < panel; ++i)
        left += widths[i];
    const int width = widths[panel] < 0 ? this->width() - left : widths[panel];
    return QRect(left, 0, qMax(0, width), height());
}

void StatusBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    for (int i = 0; i < panelCount(); ++i) {
        // Each panel's frame leaves a two-pixel gap above and to its right.
        const QRect rect = panelRect(i).adjusted(0, 2, -2, 0);
        QStyleOptionFrame frame;
        frame.initFrom(this);
        frame.rect = rect;
        frame.lineWidth = 1;
        frame.midLineWidth = 0;
        frame.state |= QStyle::State_Sunken;
        frame.frameShape = QFrame::Panel;
        style()->drawPrimitive(QStyle::PE_Frame, &frame, &painter, this);
        // The text is inset from the frame so that it does not touch the border line.
        painter.drawText(rect.adjusted(3, 1, -2, -1), Qt::AlignLeft | Qt::AlignVCenter, texts[i]);
    }
}

void StatusBar::resizeEvent(QResizeEvent*)
{
    // The grip is limited to a square of the bar's height and put in the bottom right corner. As a
    // child widget it lies over the last panel's painting.
    const QSize size = grip->sizeHint().boundedTo(QSize(height(), height()));
    grip->setGeometry(width() - size.width(), height() - size.height(), size.width(),
                      size.height());
}
