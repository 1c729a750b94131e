#pragma once

// A status bar of sunken text panels of fixed widths, the last reaching to
// the right end, with a size grip at the right.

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
