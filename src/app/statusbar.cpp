/*
 * Draws a row of sunken text panels and keeps a size grip in the lower right corner. setPanelText
 * stores a text and repaints that panel alone. It shares panelRect with paintEvent, which works
 * out the rectangles from the widths at each call, so a resize needs no stored positions updated.
 */
#include "statusbar.h"

#include <QPainter>
#include <QSizeGrip>
#include <QStyle>
#include <QStyleOptionFrame>

StatusBar::StatusBar(std::vector<int> panelWidths, QWidget* parent)
    : QWidget(parent)
    , widths(std::move(panelWidths))
    , grip(new QSizeGrip(this))
{
    // One text per width, since both lists are read with the same panel index.
    for (std::size_t i = 0; i < widths.size(); ++i)
        texts << QString();
}

void StatusBar::setPanelText(int panel, const QString& text)
{
    texts[panel] = text;
    update(panelRect(panel));
}

QRect StatusBar::panelRect(int panel) const
{
    int left = 0;
    for (int i = 0; i < panel; ++i)
        left += widths[i];
    // With widths 100 and -1 in a bar 336 wide, panel 1 starts at 100 and gets 336 - 100 = 236.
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
        painter.drawText(rect.adjusted(3, 1, -2, -1), Qt::AlignLeft | Qt::AlignVCenter, texts[i]);
    }
}

void StatusBar::resizeEvent(QResizeEvent*)
{
    const QSize size = grip->sizeHint().boundedTo(QSize(height(), height()));
    grip->setGeometry(width() - size.width(), height() - size.height(), size.width(),
                      size.height());
}
