// The About window and the version record it shows.

#include "Unit1.h"
#include "clientsocket.h"
#include "errorbox.h"
#include "fakelistener.h"
#include "program.h"
#include "frmAboutBox.h"
#include "richedit.h"
#include "versionrecord.h"
#include "windowfixture.h"

#include <QApplication>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <memory>

namespace {

// Builds version records in memory, hands them to the About window and compares its caption, text
// and logo with what they should give; other tests work its mouse, keys, focus and place on the
// screen. Tests that pass no record check the text of the program's own one. The data-driven tests
// take their rows from the slot of the same name ending in _data. The last two open the window
// from the main form's menu, where the call that opens it returns only once it has closed, so what
// should happen meanwhile is queued beforehand.
const QString CompanyName = OBRANTIS_COMPANY_NAME;
const QString WebSite = OBRANTIS_WEB_SITE;

// A record like the program's, with the strings and translations given.
std::string
record(std::vector<std::pair<std::string, std::string>> strings,
       std::vector<std::pair<std::uint16_t, std::uint16_t>> translations = {{0x0409, 0x04E4}},
       std::string tableName = "040904E4")
{
    versionrecord::Content content;
    // Translations and table name are set apart, so a row can make them agree or not: the pair
    // 0x0409, 0x04E4 belongs to the table 040904E4, language first, then code page, four hex
    // digits each.
    content.translations = std::move(translations);
    content.tableName = std::move(tableName);
    content.strings = std::move(strings);
    return versionrecord::build(content);
}

// The order counts: records_data erases the entry at index 5 to drop ProductVersion. InternalName
// is there as a string that the window must leave out, as no expected text holds it.
std::vector<std::pair<std::string, std::string>> fullStrings()
{
    return {{"CompanyName", "Maker"},
            {"FileDescription", "A tool"},
            {"FileVersion", "2.3.4.5"},
            {"InternalName", "x"},
            {"LegalCopyright", "(c) Maker"},
            {"ProductVersion", "2.3"},
            {"WebSite", "http://maker.example.com"}};
}

// One call of the window's shellOpen, kept so that links can count the calls and compare what they
// asked for.
struct Launch {
    QString verb;
    QString line;
};

} // namespace

// Lets the data tables have std::string columns, which Qt Test stores by meta type.
Q_DECLARE_METATYPE(std::string)

class TestAbout : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void thisBuildsRecord();
    void records_data();
    void records();
    void logo();
    void proportions_data();
    void proportions();
    void centring_data();
    void centring();
    void links_data();
    void links();
    void keys();
    void selectionShowsOnlyWithTheFocus();
    void openedThreeTimesFromTheMenu();
    void replyArrivesWhileTheWindowIsOpen();

private:
    // A point in the box's viewport over the character at position.
    static QPoint pointAt(RichEdit* box, int position);
    // A point in the box's viewport right at the left edge of position.
    static QPoint pointBefore(RichEdit* box, int position);
    // The first match counts, upper and lower case being distinct; -1 when there is none. The
    // index serves as a cursor position because each line break is one character in both the plain
    // text and the document.
    static int positionOf(RichEdit* box, const QString& text);
};

void TestAbout::initTestCase()
{
    setUpApplication(*qApp);
}

QPoint TestAbout::pointAt(RichEdit* box, int position)
{
    // Takes the middle between the left edges of this character and the next, so edges at 10 and
    // 18 give 14. Both must stand on one line: for the last position of a line the second edge
    // would come from the line below.
    QTextCursor cursor(box->document());
    cursor.setPosition(position);
    const QRect before = box->cursorRect(cursor);
    cursor.setPosition(position + 1);
    const QRect after = box->cursorRect(cursor);
    return QPoint((before.left() + after.left()) / 2, before.center().y());
}

QPoint TestAbout::pointBefore(RichEdit* box, int position)
{
    QTextCursor cursor(box->document());
    cursor.setPosition(position);
    // A press on the edge itself puts the caret at position, where one past the middle of the
    // character could put it after. The selections in links need that exact count.
    const QRect rect = box->cursorRect(cursor);
    return QPoint(rect.left(), rect.center().y());
}

int TestAbout::positionOf(RichEdit* box, const QString& text)
{
    return int(box->toPlainText().indexOf(text));
}

void TestAbout::thisBuildsRecord()
{
    // The window is not shown in this test, so its caption and text must be complete when the
    // constructor returns.
    TfrmAbout about;
    QCOMPARE(about.windowTitle(), QString("About - Obrantis"));
    QCOMPARE(about.reVerInfo->toPlainText(), "Product Version:   1.0.0.0\nBy:   " + CompanyName
                                                 + "\n\nFile Version:   1.0.0.0\n\n" + WebSite
                                                 + "\n\n");
    // The web-site line alone is blue and underlined.
    for (QTextBlock block = about.reVerInfo->document()->begin(); block.isValid();
         block = block.next()) {
        // An empty line has no fragment whose format could be read.
        if (block.text().isEmpty())
            continue;
        const QTextCharFormat format = block.begin().fragment().charFormat();
        const bool link = block.text() == WebSite;
        QCOMPARE(format.fontUnderline(), link);
        // The other lines must carry no colour of their own, not even black, so that they follow
        // the palette.
        if (link)
            QCOMPARE(format.foreground().color(), QColor(0, 0, 255));
        else
            QVERIFY(format.foreground().style() == Qt::NoBrush);
    }
    // The link rows that expect a launch use this address, and those without a lower-case http or
    // .com expect none.
    QVERIFY(WebSite.startsWith("http") && WebSite.contains(".com"));

    // The fixed part: signature, file and product version 1.0.0.0, flags
    // mask 0x3F, no flags, 32-bit Windows, an application.
    const std::string program = programVersionRecord();
    // A lone backslash asks for the root block, the fixed part, and not for a string.
    const auto fixed = versionrecord::query(program, "\\");
    QVERIFY(fixed);
    QCOMPARE(fixed->size(), std::size_t(52));
    // 52 bytes are 13 words of 32 bits. They are copied out because the bytes of a string need not
    // be aligned for reading as words.
    std::uint32_t words[13];
    std::memcpy(words, fixed->data(), sizeof words);
    QCOMPARE(words[0], 0xFEEF04BDu);
    QCOMPARE(words[2], 0x00010000u);
    QCOMPARE(words[3], 0u);
    QCOMPARE(words[4], 0x00010000u);
    QCOMPARE(words[5], 0u);
    QCOMPARE(words[6], 0x3Fu);
    QCOMPARE(words[7], 0u);
    QCOMPARE(words[8], 0x4u);
    QCOMPARE(words[9], 0x1u);
}

void TestAbout::records_data()
{
    QTest::addColumn<std::string>("versionRecord");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("lines");

    const QString none = "No version information available.\n";
    QTest::newRow("every row")
        << record(fullStrings()) << "About - Obrantis"
        << "Product Version:   2.3\nBy:   Maker\n\nA tool\nFile Version:   "
           "2.3.4.5\n\nCopyright:   (c) Maker\n\nhttp://maker.example.com\n\n";
    auto noProduct = fullStrings();
    // Index 5 of fullStrings is ProductVersion.
    noProduct.erase(noProduct.begin() + 5);
    QTest::newRow("without ProductVersion")
        << record(noProduct) << "About - Obrantis"
        << "By:   Maker\n\nA tool\nFile Version:   2.3.4.5\n\nCopyright:   (c) Maker\n\n"
           "http://maker.example.com\n\n";
    // A line left out takes the blank line after it along: nothing stands before File Version
    // here, though By is followed by a blank line when it shows.
    QTest::newRow("empty values give no lines")
        << record({{"CompanyName", ""}, {"FileVersion", "1.0"}, {"WebSite", ""}})
        << "About - Obrantis"
        << "File Version:   1.0\n\n";
    QTest::newRow("key names in another case")
        << record({{"productversion", "9"}, {"WEBSITE", "http://a.example.com"}})
        << "About - Obrantis"
        << "Product Version:   9\nhttp://a.example.com\n\n";
    QTest::newRow("table named in lower case")
        << record({{"FileVersion", "1.0"}}, {{0x0409, 0x04E4}}, "040904e4") << "About - Obrantis"
        << "File Version:   1.0\n\n";
    QTest::newRow("another translation names its own table")
        << record({{"FileVersion", "1.0"}}, {{0x0407, 0x04B0}}, "040704B0") << "About - Obrantis"
        << "File Version:   1.0\n\n";
    // The first pair asks for the table 040704B0, but the record has only 040904E4. The record
    // still counts as present, so the caption keeps the program's name and the text is empty,
    // unlike the rows below.
    QTest::newRow("only the first translation counts")
        << record({{"FileVersion", "1.0"}}, {{0x0407, 0x04B0}, {0x0409, 0x04E4}})
        << "About - Obrantis" << QString();
    // Without a translation no table can be named, so even a record full of strings shows as none.
    QTest::newRow("no translation entries") << record(fullStrings(), {}) << "About" << none;
    QTest::newRow("no record") << std::string() << "About" << none;
    // A damaged record must count as none at all, not be shown as far as it can be read.
    QTest::newRow("a record cut short") << record(fullStrings()).substr(0, 100) << "About" << none;
}

void TestAbout::records()
{
    QFETCH(std::string, versionRecord);
    QFETCH(QString, caption);
    QFETCH(QString, lines);
    TfrmAbout about(nullptr, versionRecord);
    QCOMPARE(about.windowTitle(), caption);
    QCOMPARE(about.reVerInfo->toPlainText(), lines);
}

void TestAbout::logo()
{
    QImageReader reader(":/obrantis/logo.jpg");
    QCOMPARE(reader.format(), QByteArray("jpeg"));
    const QImage picture = reader.read();
    QCOMPARE(picture.size(), QSize(137, 129));
    // 96 pixels per inch.
    QCOMPARE(qRound(picture.dotsPerMeterX() * 0.0254), 96);
    QCOMPARE(picture.pixelColor(1, 1), QColor(Qt::white));

    TfrmAbout about;
    QCOMPARE(about.Image1->geometry(), QRect(4, 4, 73, 73));
    // The width fills the 73 pixels and the height follows: 73 * 129 / 137 is 68.7, cut to 68. The
    // label is taller than that, so the alignment decides where the picture sits.
    QCOMPARE(about.Image1->pixmap().size(), QSize(73, 68));
    QCOMPARE(about.Image1->alignment(), Qt::AlignLeft | Qt::AlignTop);
}

void TestAbout::proportions_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("drawn");
    // The longer side becomes 73 and the other is cut down to a whole pixel: 73 * 99 / 200 is
    // 36.1, so 36. A small picture is enlarged, as the square row shows.
    QTest::newRow("the logo") << QSize(137, 129) << QSize(73, 68);
    QTest::newRow("taller than wide") << QSize(129, 137) << QSize(68, 73);
    QTest::newRow("square") << QSize(20, 20) << QSize(73, 73);
    QTest::newRow("twice as wide") << QSize(200, 99) << QSize(73, 36);
}

void TestAbout::proportions()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, drawn);
    QCOMPARE(proportionalSize(picture, QSize(73, 73)), drawn);
}

void TestAbout::centring_data()
{
    QTest::addColumn<QRect>("owner");
    QTest::addColumn<QPoint>("place");
    // For a window of 307 by 195: 198 + (344 - 307) / 2 is 216, and 109 + (349 - 195) / 2 is 186.
    QTest::newRow("the opening main window") << QRect(198, 109, 344, 349) << QPoint(216, 186);
    // Across, (300 - 307) / 2 is -3 when cut towards zero, giving 7; rounding down would give 6.
    // Down, 10 - 12 is -2, which becomes 0.
    QTest::newRow("narrower owner: halves truncate, negatives go to 0")
        << QRect(10, 10, 300, 170) << QPoint(7, 0);
    QTest::newRow("a smaller owner near the corner") << QRect(5, 5, 100, 100) << QPoint(0, 0);
}

void TestAbout::centring()
{
    QFETCH(QRect, owner);
    QFETCH(QPoint, place);
    QCOMPARE(centredOver(owner, QSize(307, 195)), place);
}

void TestAbout::links_data()
{
    QTest::addColumn<std::string>("versionRecord");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("selectLength");
    QTest::addColumn<bool>("doubleClick");
    QTest::addColumn<bool>("launched");

    // target: the text whose first character is pressed on; selectLength: a
    // selection of that many characters made before the press, kept by Shift.
    const std::string program = programVersionRecord();
    // The first match is pressed on, so this lower-case word must not occur in a line above the
    // web address.
    const QString host = "obrantis";
    QTest::newRow("single click on the web line") << program << host << 0 << false << false;
    QTest::newRow("double-click on a word of the web line") << program << host << 0 << true << true;
    QTest::newRow("double-click on a word of another line")
        << program << "Version" << 0 << true << false;
    // With the next row this sets the limit: one selected character launches nothing, two do.
    QTest::newRow("one character selected on the web line")
        << program << host << 1 << false << false;
    QTest::newRow("two characters selected on the web line")
        << program << host << 2 << false << true;
    // The test for an address heeds case, unlike the lookup of the record's keys.
    QTest::newRow("HTTP and .COM in capitals")
        << record({{"WebSite", "HTTP://WWW.MAKER.EXAMPLE.COM"}}) << "MAKER" << 0 << true << false;
    QTest::newRow("http without .com")
        << record({{"WebSite", "http://www.maker.example.org"}}) << "maker" << 0 << true << false;
    QTest::newRow("no record") << std::string() << "version" << 0 << true << false;
}

void TestAbout::links()
{
    QFETCH(std::string, versionRecord);
    QFETCH(QString, target);
    QFETCH(int, selectLength);
    QFETCH(bool, doubleClick);
    QFETCH(bool, launched);

    TfrmAbout about(nullptr, versionRecord);
    std::vector<Launch> launches;
    // Stands in for the real launch, so no browser starts and each request is kept.
    about.shellOpen = [&](const QString& verb, const QString& line) {
        launches.push_back({verb, line});
    };
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    RichEdit* box = about.reVerInfo;
    const int at = positionOf(box, target);
    // A target missing from the text would give -1 and a press at a meaningless place.
    QVERIFY(at >= 0);

    if (selectLength > 0) {
        QTextCursor cursor = box->textCursor();
        // The caret set here becomes the anchor, and the Shift-click at the target's start moves
        // only the other end. For a length of 2 that leaves exactly the target's first two
        // characters selected.
        cursor.setPosition(at + selectLength);
        box->setTextCursor(cursor);
        QTest::mouseClick(box->viewport(), Qt::LeftButton, Qt::ShiftModifier, pointBefore(box, at));
    } else if (doubleClick) {
        // The middle of the target's second character lies well inside the word, so the
        // double-click selects that word.
        QTest::mouseDClick(box->viewport(), Qt::LeftButton, {}, pointAt(box, at + 1));
    } else {
        QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, pointAt(box, at + 1));
    }

    QCOMPARE(int(launches.size()), launched ? 1 : 0);
    if (launched) {
        QCOMPARE(launches.front().verb, QString("open"));
        // The whole address is launched, though only one word or two characters of it were
        // selected.
        QCOMPARE(launches.front().line, QString("http://www.obrantis.example.com"));
    }
    // No highlight remains.
    QVERIFY(!box->textCursor().hasSelection());
}

void TestAbout::keys()
{
    TfrmAbout about;
    about.show();
    // No widget has the focus until the window is active, so the checks below would fail too
    // early.
    QVERIFY(QTest::qWaitForWindowActive(&about));
    QCOMPARE(QApplication::focusWidget(), about.btnOK);
    QVERIFY(about.btnOK->isDefault());
    QCOMPARE(about.size(), QSize(299, 168));
    // The box looks like part of the window: no border, the window's
    // background, the arrow pointer, and no scroll bar while the lines fit.
    QCOMPARE(about.reVerInfo->frameShape(), QFrame::NoFrame);
    QCOMPARE(about.reVerInfo->palette().color(QPalette::Base),
             about.palette().color(QPalette::Window));
    QCOMPARE(about.reVerInfo->viewport()->cursor().shape(), Qt::ArrowCursor);
    QVERIFY(about.reVerInfo->isReadOnly());
    QCOMPARE(about.reVerInfo->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QVERIFY(!about.reVerInfo->verticalScrollBar()->isVisible());
    // Equal limits mean that the window cannot be resized.
    QCOMPARE(about.minimumSize(), about.maximumSize());
    QVERIFY(!(about.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));

    // Tab never moves into the box.
    QTest::keyClick(about.btnOK, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), about.btnOK);
    // Escape closes nothing.
    QTest::keyClick(about.btnOK, Qt::Key_Escape);
    QVERIFY(about.isVisible());
    // Inside the box, Tab stays there and Enter goes to OK.
    QTest::mouseClick(about.reVerInfo->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(QApplication::focusWidget(), about.reVerInfo);
    QTest::keyClick(about.reVerInfo, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), about.reVerInfo);
    QVERIFY(about.isVisible());
    QTest::keyClick(about.reVerInfo, Qt::Key_Escape);
    QVERIFY(about.isVisible());
    QTest::keyClick(about.reVerInfo, Qt::Key_Return);
    QVERIFY(!about.isVisible());
    // Enter in the box must close the window by way of OK, not as a dismissal.
    QCOMPARE(about.result(), int(QDialog::Accepted));
}

void TestAbout::selectionShowsOnlyWithTheFocus()
{
    TfrmAbout about;
    about.show();
    QVERIFY(QTest::qWaitForWindowActive(&about));
    RichEdit* box = about.reVerInfo;
    // A selection in the box while it has the focus (a drag with the mouse
    // leaves one).
    QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(QApplication::focusWidget(), box);
    QTextCursor cursor(box->document());
    // Positions 2 to 9 of the first line, seven characters: "oduct V" of "Product Version".
    cursor.setPosition(2);
    cursor.setPosition(9, QTextCursor::KeepAnchor);
    box->setTextCursor(cursor);
    const QString selected = box->textCursor().selectedText();
    QCOMPARE(selected.size(), 7);

    // Focus elsewhere: nothing shows as selected.
    about.btnOK->setFocus();
    // This reads the cursor itself, so the box has to drop the selection and remember it, not
    // merely paint it differently.
    QVERIFY(!box->textCursor().hasSelection());
    // Back in the box, the same selection shows again.
    box->setFocus();
    QCOMPARE(box->textCursor().selectedText(), selected);
}

void TestAbout::openedThreeTimesFromTheMenu()
{
    WindowFixture window;
    TForm1& form = *window.form;
    // The main form is the parent, so it deletes the window along with itself.
    form.frmAbout = new TfrmAbout(&form);
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Kept to show that opening the window again neither adds to its text nor changes it.
    const QString lines = form.frmAbout->reVerInfo->toPlainText();

    QList<QPoint> places;
    QList<bool> modal;
    QSize outerSize;
    for (int opening = 0; opening < 3; ++opening) {
        // Queued before the menu item is triggered, because trigger() does not return while the
        // window is open; the window's own loop runs this.
        QTimer::singleShot(0, form.frmAbout, [&] {
            places << form.frmAbout->pos();
            outerSize = form.frmAbout->frameGeometry().size();
            modal << (QApplication::activeModalWidget() == form.frmAbout);
            // The place is noted before the move, so the first entry is where the window opened by
            // itself and the later ones show whether it stayed where it was put.
            if (opening == 0)
                form.frmAbout->move(40, 50); // the operator moves it
            // Ends the window's loop, which lets trigger() below return.
            form.frmAbout->btnOK->click();
        });
        form.Help1->actions().first()->trigger();
        QVERIFY(!form.frmAbout->isVisible());
    }
    QCOMPARE(form.frmAbout->reVerInfo->toPlainText(), lines);
    // Three entries also show that the queued step ran once for each opening.
    QCOMPARE(modal, (QList<bool>{true, true, true}));
    // Centred over the main window the first time, then where it was left.
    QCOMPARE(places.at(0), centredOver(form.frameGeometry(), outerSize));
    QCOMPARE(places.at(1), QPoint(40, 50));
    QCOMPARE(places.at(2), QPoint(40, 50));
    QVERIFY(window.recorder.errors.isEmpty());
}

void TestAbout::replyArrivesWhileTheWindowIsOpen()
{
    // Declared before the window, so it is destroyed after it and the form's socket has its peer
    // to the end.
    FakeListener listener;
    WindowFixture window;
    TForm1& form = *window.form;
    form.frmAbout = new TfrmAbout(&form);
    form.ebPort->setText(listener.portText());
    QTest::mouseClick(form.Connect, Qt::LeftButton);
    // Both ends are waited for, as the listener may see the connection before the client's socket
    // counts as active.
    QTRY_COMPARE(listener.connectionCount(), 1);
    QTRY_VERIFY(form.ClientSocket1->Active());

    bool shownWhileOpen = false;
    QTimer::singleShot(0, form.frmAbout, [&] {
        listener.peer()->write("ACK while open");
        // Wait, inside the window's own loop, for the reply to be shown.
        auto* poll = new QTimer(form.frmAbout);
        int ticks = 0;
        QObject::connect(poll, &QTimer::timeout, form.frmAbout, [&, poll] {
            shownWhileOpen = form.memReply->toPlainText() == "ACK while open\n";
            if (shownWhileOpen || ++ticks > 500) {
                poll->deleteLater();
                form.frmAbout->btnOK->click();
            }
        });
        poll->start(10);
    });
    // Blocks until OK is clicked, so the reply can be shown only if the socket is still served
    // while the window is open.
    form.About1->trigger();
    QVERIFY(shownWhileOpen);
    QVERIFY(window.recorder.errors.isEmpty());
}

// Makes the QApplication that initTestCase sets up, then runs the slots. The moc file has to be
// included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestAbout)
#include "tst_about.moc"
