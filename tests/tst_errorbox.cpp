// The error box and the guard through which every error reaches it.

#include "errorbox.h"
#include "program.h"
#include "errors.h"
#include "testsupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

// Checks the wording of the error box, the guard that turns a thrown exception into a shown error,
// and the look of the box itself. While an ErrorRecorder exists the errors land in its list, so
// the guard is tested without a box; the last test does without the recorder and lets the real
// QMessageBox open. The declaration here lets a test row carry the function that throws, since a
// QTest column needs a type known to QMetaType.
Q_DECLARE_METATYPE(std::function<void()>)

class TestErrorBox : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void text_data();
    void text();
    void guardShowsTheErrorAndGoesOn_data();
    void guardShowsTheErrorAndGoesOn();
    void boxLooksAsTheProgramsOwn();
};

void TestErrorBox::initTestCase()
{
    setUpApplication(*qApp);
}

void TestErrorBox::text_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("shown");

    // The last byte decides: one that sorts above '.' (0x2E) gets a full stop, the others stay. So
    // '/' (0x2F) gains one, while '-' (0x2D) and ')' (0x29) do not. Empty text has no last byte to
    // look at and must come back empty.
    QTest::newRow("letter gets a full stop") << QByteArray("abc") << QByteArray("abc.");
    QTest::newRow("digit gets a full stop") << QByteArray("error 104") << QByteArray("error 104.");
    QTest::newRow("slash sorts after the full stop") << QByteArray("a/") << QByteArray("a/.");
    QTest::newRow("full stop stays") << QByteArray("done.") << QByteArray("done.");
    QTest::newRow("closing parenthesis stays") << QByteArray("(x)") << QByteArray("(x)");
    QTest::newRow("quote stays") << QByteArray("on API 'send'") << QByteArray("on API 'send'");
    QTest::newRow("exclamation stays") << QByteArray("no!") << QByteArray("no!");
    QTest::newRow("comma stays") << QByteArray("a,") << QByteArray("a,");
    QTest::newRow("hyphen stays") << QByteArray("a-") << QByteArray("a-");
    QTest::newRow("blank stays") << QByteArray("a ") << QByteArray("a ");
    QTest::newRow("empty stays empty") << QByteArray("") << QByteArray("");
}

void TestErrorBox::text()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, shown);
    QCOMPARE(QByteArray::fromStdString(errorBoxText(message.toStdString())), shown);
}

void TestErrorBox::guardShowsTheErrorAndGoesOn_data()
{
    QTest::addColumn<std::function<void()>>("raise");
    QTest::addColumn<QString>("shown");

    // The recorded text is the bare message: "first", not "first.". The full stop belongs to the
    // box and is checked in boxLooksAsTheProgramsOwn.
    QTest::newRow("the program's own error")
        << std::function<void()>([] { throw Exception("first"); }) << "first";
    QTest::newRow("memory that cannot be had")
        << std::function<void()>([] { throw std::bad_alloc(); }) << "Out of memory";
    QTest::newRow("a standard error, by its own text")
        << std::function<void()>([] { throw std::logic_error("other"); }) << "other";
}

void TestErrorBox::guardShowsTheErrorAndGoesOn()
{
    QFETCH(std::function<void()>, raise);
    QFETCH(QString, shown);
    ErrorRecorder recorder;
    bool after = false;
    QVERIFY(!guard([&] {
        raise();
        after = true;
    }));
    QVERIFY(!after);
    QCOMPARE(recorder.errors, QStringList{shown});
    // The program goes on: the next work runs, and is not reported.
    QVERIFY(guard([&] { after = true; }));
    QVERIFY(after);
    QCOMPARE(recorder.errors.size(), 1);
}

void TestErrorBox::boxLooksAsTheProgramsOwn()
{
    QWidget owner;
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));

    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    Qt::WindowModality modality = Qt::NonModal;
    int checks = 0;
    // Look at the box from inside its own loop, then close it with its button.
    std::function<void()> inspect = [&] {
        // Null until the box is up, so the check repeats every 10 ms, 200 times at most, about two
        // seconds in all.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            if (++checks < 200)
                QTimer::singleShot(10, inspect);
            return;
        }
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->buttons().size();
        modality = box->windowModality();
        // Ends the box's loop; until then guard does not return and the test stands still.
        box->button(QMessageBox::Ok)->click();
    };
    // Has to be queued before guard is called, because the timer fires from the loop that the box
    // runs inside guard.
    QTimer::singleShot(0, inspect);
    QVERIFY(!guard([] { throw Exception("Can't create new socket"); }));

    QCOMPARE(title, QString("Obrantis"));
    QCOMPARE(text, QString("Can't create new socket."));
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(buttons, 1);
    QCOMPARE(modality, Qt::ApplicationModal);
    QVERIFY(!QApplication::activeModalWidget());
}

QTEST_MAIN(TestErrorBox)
#include "tst_errorbox.moc"
