#pragma once

// The About window, TfrmAbout: the maker's logo, the lines of the program's
// version record, and OK. A double-click on a word of the web-site line
// opens the maker's web address in the browser.

#include "carriedrecord.h"

#include <QDialog>

#include <functional>
#include <string>

class QLabel;
class QMouseEvent;
class QPushButton;
class RichEdit;

// Where a window of outer size inner first opens over a window whose outer
// frame is outer: centred, halves by integer division, never left of or
// above 0.
QPoint centredOver(const QRect& outer, const QSize& inner);

// The size at which a picture is drawn into a box with its proportions kept,
// fractions dropped.
QSize proportionalSize(const QSize& picture, const QSize& box);

class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    // versionRecord: the program's record, as carriedrecord.h reads it.
    explicit TfrmAbout(QWidget* parent = nullptr,
                       std::string versionRecord = programVersionRecord());
    ~TfrmAbout() override;

    QPushButton* btnOK;
    RichEdit* reVerInfo;
    QLabel* Image1;

    void FormCreate(QObject* Sender);
    void reVerInfoMouseDown(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift,
                            int X, int Y);

    // Starts the browser on a web address: the verb "open" applied to the
    // line. Replaceable, so that tests record the call instead.
    std::function<void(const QString& verb, const QString& line)> shellOpen;

    // Shows the window modally, centred over owner the first time and where
    // it was left afterwards.
    void showModalOver(QWidget* owner);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void appendVersionLines();

    std::string record;
    bool placed = false;
};
