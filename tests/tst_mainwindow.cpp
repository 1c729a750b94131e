// The main window: start state, geometry and resizing, the splitter, the
// focus order.

#include "Unit1.h"
#include "anchors.h"
#include "clientsocket.h"
#include "errorbox.h"
#include "program.h"
#include "splitter.h"
#include "statusbar.h"
#include "scratchfolder.h"
#include "testsupport.h"
#include "windowfixture.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QUrl>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#include <QSizeGrip>
#include <QTest>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

// Drives the main window with synthetic mouse, key and drop events and compares what follows with
// exact values: pixel rectangles, texts, focus, error messages and accessibility nodes. QtTest
// calls init() and cleanup() around each test function and each of its data rows, so every row
// starts from a fresh window held in the one shared fixture pointer. The _data functions supply
// the rows as columns, which the function of the same name fetches. Most numbers count from the
// opening client area of 336 by 303, so a change to the layout shifts many rows together.
Q_DECLARE_METATYPE(QList<int>)

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startState();
    void captions();
    void geometry_data();
    void geometry();
    void statusPanels();
    void minimumSize();
    void splitter_data();
    void splitter();
    void splitterShowsTheBarAndMovesNothingUntilRelease();
    void escapeCancelsASplitterDrag();
    void focusOrder_data();
    void focusOrder();
    void enterBreaksTheLineInTheTextBoxes();
    void enterPressesTheFocusedButton_data();
    void enterPressesTheFocusedButton();
    void statusBarReachesScreenReaders();
    void aDroppedFileIsTakenInAsText_data();
    void aDroppedFileIsTakenInAsText();
    void accessibleNames_data();
    void accessibleNames();

private:
    // The size is that of the client area, not of the form, which is larger by what it holds
    // around that area.
    void resizeClientArea(int width, int height);
    // A press on the splitter, a move by distance (none for 0), a release.
    void dragSplitter(int distance);

    std::unique_ptr<WindowFixture> window;
};

// Runs once, before the first window is made. The application object already exists, because
// QTEST_MAIN creates it before it runs the tests.
void TestMainWindow::initTestCase()
{
    setUpApplication(*qApp);
}

void TestMainWindow::init()
{
    window = std::make_unique<WindowFixture>();
    // The tests send input and read geometry straight away, so the window must be on screen first.
    // A failure here keeps the test function from running.
    QVERIFY(QTest::qWaitForWindowExposed(window->form.get()));
}

// The recorder belongs to the fixture, so its list is copied out before the fixture goes.
void TestMainWindow::cleanup()
{
    // No test here looks for an error but with a recorder of its own.
    const QStringList errors = window->recorder.errors;
    // Destroyed before the check, because QVERIFY2 returns from the function when it fails and
    // would leave this window open until the next init() had already made another.
    window.reset();
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
}

// A failure in here marks the test as failed but returns only from this helper, so the caller
// still runs its next lines.
void TestMainWindow::resizeClientArea(int width, int height)
{
    // What the form takes up beyond its client area is the same before and after, so adding it to
    // the wanted size gives the form's size.
    const QSize frame = window->form->size() - window->form->clientArea()->size();
    window->form->resize(frame + QSize(width, height));
    // The client area may follow the form's resize only after events have run, so this polls
    // instead of comparing once.
    QTRY_COMPARE(window->form->clientArea()->size(), QSize(width, height));
}

void TestMainWindow::dragSplitter(int distance)
{
    // Relative to the splitter: row 1 is the middle of its 3 pixels. It stays valid up to the
    // release, because the splitter does not move before then.
    const QPoint press(20, 1);
    QTest::mousePress(window->form->Splitter1, Qt::LeftButton, {}, press);
    if (distance != 0)
        QTest::mouseMove(window->form->Splitter1, press + QPoint(0, distance));
    // Released at the point of the last move, so that the final position and the position dragged
    // to agree.
    QTest::mouseRelease(window->form->Splitter1, Qt::LeftButton, {}, press + QPoint(0, distance));
}

void TestMainWindow::startState()
{
    QCOMPARE(window->form->windowTitle(), QString("Obrantis"));
    QCOMPARE(window->form->ebIP->text(), QString("127.0.0.1"));
    QCOMPARE(window->form->ebPort->text(), QString("6711"));
    QVERIFY(window->form->memMsg->document()->isEmpty());
    QVERIFY(window->form->memReply->document()->isEmpty());
    QCOMPARE(window->form->StatusBar1->panelCount(), 3);
    QCOMPARE(window->form->StatusBar1->panelText(0), QString("Disconnected"));
    QCOMPARE(window->form->StatusBar1->panelText(1), QString());
    QCOMPARE(window->form->StatusBar1->panelText(2), QString());
    QVERIFY(window->form->Connect->isEnabled());
    QVERIFY(!window->form->Disconnect->isEnabled());
    QVERIFY(!window->form->Send->isEnabled());
    QVERIFY(!window->form->cbxMLP->isChecked());
    // QApplication::focusWidget() is null while no window of the application is active, so the
    // activation has to come before the focus check.
    QVERIFY(QTest::qWaitForWindowActive(window->form.get()));
    QCOMPARE(QApplication::focusWidget(), window->form->memMsg);
    QCOMPARE(window->form->pos(), QPoint(198, 109));
    // The desktop groups the window with its entry and shows its icon.
    QCOMPARE(QGuiApplication::desktopFileName(), QString("com.example.obrantis"));
    // The parentheses around the list keep the preprocessor from taking the commas inside the
    // braces as separators of macro arguments.
    QCOMPARE(window->form->windowIcon().availableSizes(), (QList<QSize>{{48, 48}, {128, 128}}));
}

void TestMainWindow::captions()
{
    QCOMPARE(window->form->Panel2->text(), QString("Message to Send"));
    QCOMPARE(window->form->Label1->text(), QString("Connect To:"));
    QCOMPARE(window->form->Label2->text(), QString("Port:"));
    QCOMPARE(window->form->Label3->text(), QString("Reply Received"));
    QCOMPARE(window->form->cbxMLP->text(), QString("Use MLP"));
    QCOMPARE(window->form->Connect->text(), QString("Connect"));
    QCOMPARE(window->form->Disconnect->text(), QString("Disconnect"));
    QCOMPARE(window->form->Send->text(), QString("Send"));
    QCOMPARE(window->form->MainMenu1->actions().size(), 1);
    // The ampersand is part of the stored text: it marks the letter that follows as the menu's
    // keyboard mnemonic.
    QCOMPARE(window->form->Help1->title(), QString("&Help"));
    QCOMPARE(window->form->Help1->actions().size(), 1);
    QCOMPARE(window->form->About1->text(), QString("&About"));
    // The components are found by their names, as the layout gives them.
    for (const char* name :
         {"ClientSocket1", "StatusBar1", "memMsg", "Splitter1", "Panel1", "Label1", "ebIP",
          "Connect", "Send", "ebPort", "Label2", "Disconnect", "cbxMLP", "Panel2", "memReply",
          "Label3", "MainMenu1", "Help1", "About1"})
        QVERIFY2(window->form->findChild<QObject*>(name), name);
    // Checked apart from the names above, because findChild() searches a widget's descendants and
    // not the widget itself.
    QCOMPARE(window->form->objectName(), QString("Form1"));
}

void TestMainWindow::geometry_data()
{
    QTest::addColumn<QSize>("clientSize");
    QTest::addColumn<int>("splitterDrag");
    QTest::addColumn<QString>("name");
    // In the coordinates of the widget's parent. The bands count from the client area, the
    // controls from Panel1: Send at 167 in a panel that starts at 92 lies 259 down the client
    // area.
    QTest::addColumn<QRect>("rect");

    const QSize opening(336, 303), wider(436, 303), taller(336, 403);
    const auto row = [](const char* size, const QSize& client, const char* name, QRect rect) {
        // Size and widget name together keep the row names distinct; the drag is 0, so geometry()
        // leaves the splitter alone.
        QTest::addRow("%s %s", size, name) << client << 0 << QString(name) << rect;
    };
    const auto raisedRow = [](const char* name, QRect rect) {
        QTest::addRow("splitter raised by 30, %s", name)
            << QSize(336, 303) << -30 << QString(name) << rect;
    };
    // The bands of the client area.
    row("opening", opening, "Panel2", {0, 0, 336, 21});
    row("opening", opening, "memMsg", {0, 21, 336, 68});
    row("opening", opening, "Splitter1", {0, 89, 336, 3});
    row("opening", opening, "Panel1", {0, 92, 336, 192});
    // The bands fill the client area without a gap: 21 + 68 + 3 + 192 + 19 = 303.
    row("opening", opening, "StatusBar1", {0, 284, 336, 19});
    // The bottom panel at its design size.
    row("opening", opening, "Label3", {0, 2, 335, 13});
    row("opening", opening, "memReply", {0, 20, 336, 101});
    row("opening", opening, "cbxMLP", {137, 122, 72, 17});
    row("opening", opening, "Label1", {5, 143, 69, 15});
    row("opening", opening, "ebIP", {78, 141, 97, 21});
    row("opening", opening, "Label2", {180, 143, 44, 15});
    row("opening", opening, "ebPort", {229, 141, 83, 21});
    row("opening", opening, "Connect", {4, 167, 69, 23});
    row("opening", opening, "Disconnect", {76, 167, 69, 23});
    row("opening", opening, "Send", {241, 167, 69, 23});
    // 100 wider: the stretched ones grow, the others move their centres in
    // proportion, halves rounded away from zero.
    row("wider", wider, "Panel2", {0, 0, 436, 21});
    row("wider", wider, "memMsg", {0, 21, 436, 68});
    row("wider", wider, "Panel1", {0, 92, 436, 192});
    // One pixel narrower than the panel, as at the opening size: 335 of 336 becomes 435 of 436.
    row("wider", wider, "Label3", {0, 2, 435, 13});
    row("wider", wider, "memReply", {0, 20, 436, 101});
    row("wider", wider, "Connect", {15, 167, 69, 23});
    row("wider", wider, "Send", {323, 167, 69, 23});
    // The row that shows the rounding: the centre 78 + 48 = 126 scales to 126 * 436 / 336 = 163.5,
    // which becomes 164, and 164 - 48 = 116. Rounding the half down would give 115.
    row("wider", wider, "ebIP", {116, 141, 97, 21});
    // Half of an odd width counts as a whole number, here 41: 229 + 41 = 270 scales to 350.36,
    // rounded to 350, and 350 - 41 = 309. Working with 41.5 would give 309.51 and so 310.
    row("wider", wider, "ebPort", {309, 141, 83, 21});
    row("wider", wider, "Disconnect", {109, 167, 69, 23});
    row("wider", wider, "cbxMLP", {188, 122, 72, 17});
    row("wider", wider, "Label1", {17, 143, 69, 15});
    row("wider", wider, "Label2", {240, 143, 44, 15});
    // 100 taller: only memMsg grows; the bottom panel keeps its rows.
    row("taller", taller, "Panel2", {0, 0, 336, 21});
    row("taller", taller, "memMsg", {0, 21, 336, 168});
    row("taller", taller, "Splitter1", {0, 189, 336, 3});
    // The extra 100 goes in above the panel, so its top moves from 92 to 192 while its height
    // stays.
    row("taller", taller, "Panel1", {0, 192, 336, 192});
    row("taller", taller, "StatusBar1", {0, 384, 336, 19});
    row("taller", taller, "memReply", {0, 20, 336, 101});
    row("taller", taller, "Send", {241, 167, 69, 23});
    // Panel1 made 222 high with the splitter: the reply box takes the 30, and
    // every row below it keeps its distance from the panel's bottom edge.
    raisedRow("memMsg", {0, 21, 336, 38});
    // The top rises from 92 to 62 and the bottom edge stays at 284. The drag of 30 is within
    // reach, since memMsg keeps 38 of its 68.
    raisedRow("Panel1", {0, 62, 336, 222});
    raisedRow("Label3", {0, 2, 335, 13});
    raisedRow("memReply", {0, 20, 336, 131});
    // The distance to the panel's bottom is kept: 192 - 122 = 70 before, 222 - 152 = 70 after.
    raisedRow("cbxMLP", {137, 152, 72, 17});
    raisedRow("Label1", {5, 173, 69, 15});
    raisedRow("ebIP", {78, 171, 97, 21});
    raisedRow("Label2", {180, 173, 44, 15});
    raisedRow("ebPort", {229, 171, 83, 21});
    raisedRow("Connect", {4, 197, 69, 23});
    raisedRow("Disconnect", {76, 197, 69, 23});
    raisedRow("Send", {241, 197, 69, 23});
}

// Takes one widget per row in a window of its own, so a wrong rectangle is reported by name and
// does not hide the others.
void TestMainWindow::geometry()
{
    QFETCH(QSize, clientSize);
    QFETCH(int, splitterDrag);
    QFETCH(QString, name);
    QFETCH(QRect, rect);
    // The precondition of the table: the drags and the expected rectangles are worked out from
    // this size.
    QCOMPARE(window->form->clientArea()->size(), QSize(336, 303));
    // The opening rows skip the resize, so they check the layout as it is first shown and not one
    // put right by a later pass.
    if (clientSize != QSize(336, 303))
        resizeClientArea(clientSize.width(), clientSize.height());
    if (splitterDrag != 0)
        dragSplitter(splitterDrag);
    // The search goes down through nested children, so it finds the controls inside Panel1 as well
    // as the bands.
    auto* widget = window->form->findChild<QWidget*>(name);
    QVERIFY(widget);
    QCOMPARE(widget->geometry(), rect);
}

void TestMainWindow::statusPanels()
{
    // Wider than at the start to show which panel stretches: the first two stay 100 wide and the
    // last takes 436 - 200 = 236.
    resizeClientArea(436, 303);
    QCOMPARE(window->form->StatusBar1->panelRect(0), QRect(0, 0, 100, 19));
    QCOMPARE(window->form->StatusBar1->panelRect(1), QRect(100, 0, 100, 19));
    QCOMPARE(window->form->StatusBar1->panelRect(2), QRect(200, 0, 236, 19));
    QVERIFY(window->form->StatusBar1->findChild<QSizeGrip*>());
}

void TestMainWindow::minimumSize()
{
    // Far below the opening size, which is also the smallest: the request must end at 336 by 303
    // with the bands at their opening heights.
    window->form->resize(100, 100);
    QTRY_COMPARE(window->form->clientArea()->size(), QSize(336, 303));
    QCOMPARE(window->form->Panel1->height(), 192);
    QCOMPARE(window->form->memMsg->height(), 68);
}

void TestMainWindow::splitter_data()
{
    // Carried out in order on the same window, so a later drag starts from where the earlier one
    // left the panel.
    QTest::addColumn<QList<int>>("drags");
    QTest::addColumn<int>("panelHeight");

    // Drags down are positive; 0 is a press and release without moving.
    QTest::newRow("drag up stops when memMsg is 30 high") << QList<int>{-300} << 230;
    // A drag changes the panel from 192 by its distance. Upwards memMsg can give 68 - 30 = 38,
    // which caps the panel at 230; 37 is one short of that and leaves 229.
    QTest::newRow("drag up to just below the limit") << QList<int>{-37} << 229;
    QTest::newRow("drag down") << QList<int>{50} << 142;
    QTest::newRow("drag down to 31 stays open") << QList<int>{161} << 31;
    // 192 - 162 = 30, and a result of 30 or less closes the panel; 161 in the row above leaves 31
    // and is kept.
    QTest::newRow("drag down to 30 snaps shut") << QList<int>{162} << 0;
    QTest::newRow("drag down past 30 snaps shut") << QList<int>{250} << 0;
    // The first drag shuts the panel, and the click alone opens it to 30, a height that a drag
    // cannot leave it at. On an open panel a click changes nothing, as the last row shows.
    QTest::newRow("click opens a shut panel to 30") << QList<int>{250, 0} << 30;
    QTest::newRow("short drag up leaves it shut") << QList<int>{250, -20} << 0;
    QTest::newRow("drag up by 30 leaves it shut") << QList<int>{250, -30} << 0;
    // From a height of 0 the same limit holds: 31 is the first distance that is kept, while 30
    // falls back to 0.
    QTest::newRow("drag up by more than 30 opens it") << QList<int>{250, -31} << 31;
    QTest::newRow("click keeps the height") << QList<int>{0} << 192;
}

void TestMainWindow::splitter()
{
    QFETCH(QList<int>, drags);
    QFETCH(int, panelHeight);
    for (int distance : drags)
        dragSplitter(distance);
    QCOMPARE(window->form->Panel1->height(), panelHeight);
    // The bands stay stacked: memMsg takes what is left, the splitter sits on
    // top of the panel, and the panel's bottom stays on the status bar.
    QCOMPARE(window->form->Panel1->geometry().bottom(),
             window->form->StatusBar1->geometry().top() - 1);
    // QRect::bottom() is the last row inside, top + height - 1, hence the - 1 for bands that
    // touch: at the start the splitter covers 89 to 91 and the panel begins at 92.
    QCOMPARE(window->form->Splitter1->geometry().bottom(),
             window->form->Panel1->geometry().top() - 1);
    // The client height less the caption, splitter and status bar leaves 260 to share: 68 beside a
    // panel of 192, 30 beside 230, 260 when the panel is shut.
    QCOMPARE(window->form->memMsg->height(), 303 - 21 - 3 - 19 - panelHeight);
}

void TestMainWindow::splitterShowsTheBarAndMovesNothingUntilRelease()
{
    const QPoint press(20, 1);
    QTest::mousePress(window->form->Splitter1, Qt::LeftButton, {}, press);
    QTest::mouseMove(window->form->Splitter1, press + QPoint(0, -20));
    QVERIFY(window->form->Splitter1->isDragging());
    QCOMPARE(window->form->Panel1->height(), 192);
    QCOMPARE(window->form->memMsg->height(), 68);
    // The bar shows where the splitter would come to lie.
    QWidget* bar = nullptr;
    // The bar is known only by its place, the splitter's rectangle raised from 89 to 69. The
    // splitter is left out, so that one which had moved there too early could not pass for the
    // bar.
    for (QWidget* child :
         window->form->clientArea()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isVisible() && child != window->form->Splitter1
            && child->geometry() == QRect(0, 69, 336, 3))
            bar = child;
    QVERIFY(bar);
    QTest::mouseRelease(window->form->Splitter1, Qt::LeftButton, {}, press + QPoint(0, -20));
    // Reads the bar after the release, so the splitter has to hide it and must not have deleted it
    // by then.
    QVERIFY(!bar->isVisible());
    // The drag of 20 takes effect only now: 192 + 20.
    QCOMPARE(window->form->Panel1->height(), 212);
}

void TestMainWindow::escapeCancelsASplitterDrag()
{
    const QPoint press(20, 1);
    QTest::mousePress(window->form->Splitter1, Qt::LeftButton, {}, press);
    QTest::mouseMove(window->form->Splitter1, press + QPoint(0, 120));
    // Sent to memMsg and not to the splitter, so Escape has to be noticed even when the key goes
    // to another widget.
    QTest::keyClick(window->form->memMsg, Qt::Key_Escape);
    QVERIFY(!window->form->Splitter1->isDragging());
    // The button is still down after the cancel. Its release must not finish the drag, which would
    // have left the panel at 192 - 120 = 72, so the heights are checked after it.
    QTest::mouseRelease(window->form->Splitter1, Qt::LeftButton, {}, press + QPoint(0, 120));
    QCOMPARE(window->form->Panel1->height(), 192);
    QCOMPARE(window->form->memMsg->height(), 68);
}

void TestMainWindow::focusOrder_data()
{
    QTest::addColumn<bool>("connected");
    // The stops after memMsg, which has the focus at the start. Ending on memMsg again shows that
    // the chain closes.
    QTest::addColumn<QStringList>("order");

    QTest::newRow("disabled buttons are passed over")
        << false << QStringList{"ebIP", "Connect", "ebPort", "cbxMLP", "memReply", "memMsg"};
    QTest::newRow("every control enabled")
        << true << QStringList{"ebIP",       "Connect", "Send",     "ebPort",
                               "Disconnect", "cbxMLP",  "memReply", "memMsg"};
}

void TestMainWindow::focusOrder()
{
    QFETCH(bool, connected);
    QFETCH(QStringList, order);
    // Enabled by hand, with no connection made: only the enabled state matters to the order.
    if (connected) {
        window->form->Send->setEnabled(true);
        window->form->Disconnect->setEnabled(true);
    }
    QVERIFY(QTest::qWaitForWindowActive(window->form.get()));
    QCOMPARE(QApplication::focusWidget(), window->form->memMsg);
    QStringList seen;
    for (int i = 0; i < order.size(); ++i) {
        // Goes to whichever widget has the focus at that moment. The two text boxes are among
        // them, so they must pass Tab on and not type it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(seen, order);
}

void TestMainWindow::enterBreaksTheLineInTheTextBoxes()
{
    // Lives across both boxes, so the count must still be 0 after the second one.
    QSignalSpy clicks(window->form->Connect, &QPushButton::clicked);
    for (QPlainTextEdit* box : {window->form->memMsg, window->form->memReply}) {
        box->setFocus();
        QTest::keyClicks(box, "A");
        QTest::keyClick(box, Qt::Key_Return);
        QTest::keyClicks(box, "B");
        // Key_Enter is the key on the number pad, Key_Return the main one; both must break the
        // line.
        QTest::keyClick(box, Qt::Key_Enter);
        QCOMPARE(box->toPlainText(), QString("A\nB\n"));
        QCOMPARE(clicks.count(), 0);
        QCOMPARE(QApplication::focusWidget(), box);
        QCOMPARE(box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(box->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QCOMPARE(box->wordWrapMode(), QTextOption::WrapAnywhere);
    }
}

void TestMainWindow::enterPressesTheFocusedButton_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("focused");
    QTest::addColumn<bool>("enabled");
    // The object name of the button that must be pressed, or empty when none may be.
    QTest::addColumn<QString>("pressed");

    for (const auto& [key, keyName] :
         {std::pair(int(Qt::Key_Return), "Return"), std::pair(int(Qt::Key_Enter), "Enter")}) {
        for (const char* button : {"Connect", "Send", "Disconnect"}) {
            QTest::addRow("%s on %s", keyName, button) << key << button << true << button;
            // The key reaches the button but must not press it, hence the empty name.
            QTest::addRow("%s on a disabled %s", keyName, button)
                << key << button << false << QString();
        }
        // No button is the window's default: Enter in an edit box presses none.
        QTest::addRow("%s in the address box", keyName) << key << "ebIP" << true << QString();
        QTest::addRow("%s in the port box", keyName) << key << "ebPort" << true << QString();
    }
}

void TestMainWindow::enterPressesTheFocusedButton()
{
    QFETCH(int, key);
    QFETCH(QString, focused);
    QFETCH(bool, enabled);
    QFETCH(QString, pressed);
    QVERIFY(QTest::qWaitForWindowActive(window->form.get()));
    // The buttons' own handlers are the window's business; only the press
    // is counted here.
    std::map<QString, int> presses;
    for (QPushButton* button :
         {window->form->Connect, window->form->Send, window->form->Disconnect}) {
        // The null slot matches any connection from this signal to the form, so a press cannot
        // start the window's own work, such as connecting.
        QObject::disconnect(button, &QPushButton::clicked, window->form.get(), nullptr);
        // The lambda keeps a reference to the local map, so no click may come once this function
        // has returned; cleanup() then destroys the buttons and their connections.
        connect(button, &QPushButton::clicked, this,
                [&presses, button] { ++presses[button->objectName()]; });
        // A disabled widget does not take the focus, so each button is enabled first and the
        // target is disabled only once it has it.
        button->setEnabled(true);
    }
    auto* target = window->form->findChild<QWidget*>(focused);
    QVERIFY(target);
    target->setFocus();
    QCOMPARE(QApplication::focusWidget(), target);
    target->setEnabled(enabled);

    // Sent to the target itself, so a disabled button gets the key even if disabling it moved the
    // focus elsewhere.
    QTest::keyClick(target, Qt::Key(key));
    std::map<QString, int> expected;
    if (!pressed.isEmpty())
        expected[pressed] = 1;
    // Compares whole maps: a second press of the right button fails just as a press of a wrong one
    // does.
    QCOMPARE(presses, expected);
}

void TestMainWindow::statusBarReachesScreenReaders()
{
    // The update handler is a plain function pointer, so its lambda cannot capture and needs a
    // static list; being static, the list is emptied before use.
    static std::vector<std::pair<QAccessible::Event, QObject*>> events;
    events.clear();
    QAccessible::installUpdateHandler(
        [](QAccessibleEvent* event) { events.emplace_back(event->type(), event->object()); });
    // As a screen reader would: the platform's accessibility switched on,
    // its notifications recorded.
    QPlatformAccessibility* platform =
        QGuiApplicationPrivate::platformIntegration()->accessibility();
    QVERIFY(platform);
    platform->setActive(true);
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(window->form->StatusBar1);
    QVERIFY(bar);
    QCOMPARE(bar->role(), QAccessible::StatusBar);
    QCOMPARE(bar->text(QAccessible::Name), QString("Disconnected"));
    // Each panel is a child that reads as its text, where it is drawn.
    QCOMPARE(bar->childCount(), 3);
    for (int i = 0; i < 3; ++i) {
        QAccessibleInterface* panel = bar->child(i);
        QVERIFY(panel);
        QCOMPARE(panel->role(), QAccessible::StaticText);
        QCOMPARE(panel->parent(), bar);
        QCOMPARE(bar->indexOfChild(panel), i);
        const QRect drawn = window->form->StatusBar1->panelRect(i);
        // Accessible rectangles are in screen coordinates, while panelRect() is relative to the
        // bar.
        QCOMPARE(panel->rect(),
                 QRect(window->form->StatusBar1->mapToGlobal(drawn.topLeft()), drawn.size()));
    }
    QCOMPARE(bar->child(0)->text(QAccessible::Name), QString("Disconnected"));
    QCOMPARE(bar->child(1)->text(QAccessible::Name), QString());
    // A screen reader finds the bar in the window's tree.
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(window->form.get());
    // A std::function, because a lambda held in auto could not call itself by name here. The depth
    // limit ends the walk if the tree should loop.
    std::function<bool(QAccessibleInterface*, int)> contains = [&](QAccessibleInterface* node,
                                                                   int depth) {
        if (!node || depth > 10)
            return false;
        if (node == bar)
            return true;
        for (int i = 0; i < node->childCount(); ++i)
            if (contains(node->child(i), depth + 1))
                return true;
        return false;
    };
    QVERIFY(contains(root, 0));

    // The connection state changes: announced on the bar, as its name.
    window->form->ClientSocket1Connect(window->form->ClientSocket1, window->form->ClientSocket1);
    // Taken out before the checks below, which return on failure and would otherwise leave the
    // handler in place for later tests.
    QAccessible::installUpdateHandler(nullptr);
    platform->setActive(false);
    QCOMPARE(bar->text(QAccessible::Name), QString("Connected"));
    QCOMPARE(bar->child(0)->text(QAccessible::Name), QString("Connected"));
    // Other events may have been recorded too, so this looks for the one pair of type and object
    // and ignores the rest.
    const auto announced = std::find(
        events.begin(), events.end(),
        std::pair(QAccessible::NameChanged, static_cast<QObject*>(window->form->StatusBar1)));
    QVERIFY(announced != events.end());
    // The look stays: three panels of 100, 100 and the rest.
    QCOMPARE(window->form->StatusBar1->panelRect(1), QRect(100, 0, 100, 19));
}

void TestMainWindow::aDroppedFileIsTakenInAsText_data()
{
    QTest::addColumn<QList<QByteArray>>("files");
    QTest::addColumn<QString>("boxText");
    QTest::addColumn<QString>("error");

    // Two bytes above 0x7F and CRLF line ends: the bytes must arrive as the characters of the same
    // value, and the line ends as single line feeds. A hex escape runs on over hex digits, so the
    // character after each one matters.
    const QByteArray hl7 = "MSH|^~\\&|A\r\nPID|1||x||DO\xC9^J\xFF\r\n";
    QTest::newRow("one file, its bytes as 8-bit text")
        << QList<QByteArray>{hl7}
        << QString("typed MSH|^~\\&|A\nPID|1||x||DO") + QChar(0xC9) + "^J" + QChar(0xFF) + "\n"
        << QString();
    // Nothing is put between the files: the line break in the box is the one that ends the first
    // file.
    QTest::newRow("two files, one after the other")
        << QList<QByteArray>{"A\n", "B"} << QString("typed A\nB") << QString();
    // An empty list stands for a path that does not exist. That path is known only when the test
    // runs, so %1 is filled in there.
    QTest::newRow("a file that cannot be read: nothing goes in")
        << QList<QByteArray>{} << QString("typed ")
        << QString("Cannot open %1: No such file or directory");
}

void TestMainWindow::aDroppedFileIsTakenInAsText()
{
    QFETCH(QList<QByteArray>, files);
    QFETCH(QString, boxText);
    QFETCH(QString, error);
    // Takes the error that the last row expects, so that it does not end up in the fixture's
    // recorder, where cleanup() would fail the test.
    ErrorRecorder recorder;
    ScratchFolder folder;
    QList<QUrl> urls;
    for (const QByteArray& content : files)
        urls << QUrl::fromLocalFile(folder.file(content));
    const QString missing = folder.path("missing.hl7");
    if (files.isEmpty())
        urls << QUrl::fromLocalFile(missing);

    window->form->memMsg->setPlainText("typed ");
    // cursorRect() below gives the place of the cursor, so moving it to the end puts the drop
    // after the typed text.
    window->form->memMsg->moveCursor(QTextCursor::End);
    QMimeData dropped;
    dropped.setUrls(urls);
    // Dropped at the end of the text, as a drag over the box would.
    const QPoint at = window->form->memMsg->cursorRect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    // A scroll area receives drag and drop events through its viewport, so both events go there
    // and not to the box itself.
    QApplication::sendEvent(window->form->memMsg->viewport(), &enter);
    // Holds for the missing file too: the drag is accepted on its URLs, and the failure shows only
    // at the drop.
    QVERIFY(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window->form->memMsg->viewport(), &drop);

    QCOMPARE(window->form->memMsg->toPlainText(), boxText);
    QCOMPARE(recorder.errors, error.isEmpty() ? QStringList{} : QStringList{error.arg(missing)});
}

void TestMainWindow::accessibleNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<int>("role");

    // An edit box has no caption of its own, so the expected name is the text of the label or
    // panel that describes it.
    QTest::newRow("address box") << "Connect To:"
                                 << "ebIP" << int(QAccessible::EditableText);
    QTest::newRow("port box") << "Port:"
                              << "ebPort" << int(QAccessible::EditableText);
    QTest::newRow("message box") << "Message to Send"
                                 << "memMsg" << int(QAccessible::EditableText);
    QTest::newRow("reply box") << "Reply Received"
                               << "memReply" << int(QAccessible::EditableText);
    QTest::newRow("Connect") << "Connect"
                             << "Connect" << int(QAccessible::Button);
    QTest::newRow("Disconnect") << "Disconnect"
                                << "Disconnect" << int(QAccessible::Button);
    QTest::newRow("Send") << "Send"
                          << "Send" << int(QAccessible::Button);
    QTest::newRow("framing switch") << "Use MLP"
                                    << "cbxMLP" << int(QAccessible::CheckBox);
}

void TestMainWindow::accessibleNames()
{
    QFETCH(QString, name);
    QFETCH(QString, objectName);
    QFETCH(int, role);
    // Walk the window's accessible tree, as a screen reader would, for the
    // control of that name.
    std::function<QAccessibleInterface*(QAccessibleInterface*, int)> find =
        [&](QAccessibleInterface* node, int depth) -> QAccessibleInterface* {
        if (!node || depth > 20)
            return nullptr;
        // The role is needed beside the name: Label1 also reads as "Connect To:", and the name
        // alone could stop at the label and not at the box.
        if (node->text(QAccessible::Name) == name && node->role() == QAccessible::Role(role))
            return node;
        for (int i = 0; i < node->childCount(); ++i)
            if (QAccessibleInterface* found = find(node->child(i), depth + 1))
                return found;
        return nullptr;
    };
    QAccessibleInterface* control =
        find(QAccessible::queryAccessibleInterface(window->form.get()), 0);
    QVERIFY(control);
    // Ties the node back to the widget, so a name given to the wrong control of the same role is
    // caught.
    QCOMPARE(control->object()->objectName(), objectName);
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
