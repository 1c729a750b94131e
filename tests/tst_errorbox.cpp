// The error box and the guard through which every error reaches it.

#include "errorbox.h"
#include "errors.h"
#include "testsupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

class TestErrorBox : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void text_data();
    void text();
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

void TestErrorBox::guardShowsTheErrorAndGoesOn()
{
    ErrorRecorder recorder;
    bool after = false;
    QVERIFY(!guard([&] {
        throw Exception("first");
        after = true;
    }));
    QVERIFY(!after);
    QVERIFY(guard([&] { after = true; }));
    QVERIFY(after);
    QCOMPARE(recorder.errors, QStringList{"first"});
    // Only the common error type is the guard's: others are not swallowed.
    QVERIFY_THROWS_EXCEPTION(std::logic_error, guard([] { throw std::logic_error("other"); }));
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
        box->button(QMessageBox::Ok)->click();
    };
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
