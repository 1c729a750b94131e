#pragma once

// A status bar of sunken text panels of fixed widths, the last reaching to
// the right end, with a size grip at the right.
//
// The bar paints its panels itself, so it also tells assistive technology
// what it shows: its accessible role is a status bar, each panel is an
// accessible child that reads as its text, the first panel's text is the
// bar's own name, and a change of it is announced.

#include <QStringList>
#include <QWidget>

#include <vector>

class QSizeGrip;

class StatusBar : public QWidget {
    Q_OBJECT
public:
    // widths: one per panel; a width of -1 (last panel only) fills the rest.
    StatusBar(std::vector<int> widths, QWidget* parent = nullptr);

    int panelCount() const { return static_cast<int>(widths.size()); }
    QString panelText(int panel) const { return texts.at(panel); }
    void setPanelText(int panel, const QString& text);
    QRect panelRect(int panel) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::vector<int> widths;
    QStringList texts;
    QSizeGrip* grip;
};
