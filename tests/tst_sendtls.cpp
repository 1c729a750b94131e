// obrantis-send over TLS, against a TLS MLLP listener on loopback on a stack
// that is not ours (Python's ssl module around python3-hl7), with
// certificates that the test makes itself.

#include "pythonpeer.h"
#include "runprogram.h"
#include "scratchfolder.h"

#include <QFile>
#include <QTest>

#include <memory>

namespace {

// Two messages whose control IDs, T1 and T2, come back in the MSA segment of the replies, which is
// how trustedServer() tells them apart. The counts expected below rest on there being exactly two:
// "2 messages sent" for one pass, 100 for fifty.
const QByteArray Messages = "MSH|^~\\&|OBRANTIS|T|LIS|T|20261215||ADT^A01|T1|P|2.5\rPID|1||T1\r"
                            "MSH|^~\\&|OBRANTIS|T|LIS|T|20261215||ADT^A01|T2|P|2.5\rPID|1||T2\r";

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot with a _data() partner
// once for each row. Most tests start a listener with listen(), run the program against its
// address with runSend(), then compare the exit status and the text on its two output streams.
class TestSendTls : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void trustedServer();
    void untrustedServers_data();
    void untrustedServers();
    void clientCertificate_data();
    void clientCertificate();
    void insecureConnectsAndWarns();
    void keyReadableByOthersDrawsAWarning();
    void fileProblemsInPlainWords_data();
    void fileProblemsInPlainWords();
    void loadOverFourConnections();

private:
    // The name must be one that makeCertificates() writes into the folder; only the path is put
    // together here, and a wrong name shows up later as a failed test.
    QString cert(const QString& name) const { return certs.path(name + ".pem"); }
    QString key(const QString& name) const { return certs.path(name + ".key"); }
    // A listener with the named certificate; requiring a client
    // certificate from our authority when asked. Its address.
    QString listen(const QString& name, bool requireClient = false);

    ScratchFolder certs;
    // Path of the file holding Messages, which initTestCase() fills in and each run is given as
    // its last positional argument.
    QString messages;
    // Owns the peers so that they outlive listen() and are still there while the program runs;
    // cleanup() destroys them.
    std::vector<std::unique_ptr<PythonPeer>> listeners;
};

void TestSendTls::initTestCase()
{
    // A failure here makes Qt Test skip all the test functions, as none could run without the
    // certificates.
    const ProgramOutcome made = makeCertificates(certs.path());
    QVERIFY2(made.status == 0, made.err.constData());
    // The file lies in the same folder as the certificates, and fileProblemsInPlainWords_data()
    // counts on its name when it passes two.hl7 off as an authorities' file.
    messages = certs.file("two.hl7", Messages);
}

void TestSendTls::cleanup()
{
    // Qt Test calls this after every test function and every data row, failed ones included, so no
    // listener is carried over to the next run.
    listeners.clear();
}

QString TestSendTls::listen(const QString& name, bool requireClient)
{
    QStringList arguments{"listen", cert(name), key(name)};
    if (requireClient)
        arguments << cert("ca");
    listeners.push_back(std::make_unique<PythonPeer>("tls_fixture.py", arguments));
    // An empty address stands for a listener that did not start. Callers check for it themselves,
    // since QVERIFY returns without a value and cannot be used in a function that returns a
    // QString.
    return listeners.back()->target();
}

void TestSendTls::trustedServer()
{
    const QString server = listen("server");
    QVERIFY(!server.isEmpty());
    const ProgramOutcome outcome =
        runSend({"--tls", "--ca", cert("ca"), "--show", "raw", server, messages});
    QCOMPARE(outcome.status, 0);
    // The leading carriage return ties the match to the start of a segment, so that the
    // acknowledgement code and control ID are found in a real MSA.
    QVERIFY2(outcome.out.contains("\rMSA|AA|T1") && outcome.out.contains("\rMSA|AA|T2"),
             outcome.out.constData());
    QVERIFY2(outcome.err.contains("2 messages sent, 2 replies: 2 AA"), outcome.err.constData());
    QVERIFY(!outcome.err.contains("warning"));
}

void TestSendTls::untrustedServers_data()
{
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("reason");
    QTest::newRow("unknown authority")
        << "untrusted"
        << "the server's certificate is not issued by a trusted authority";
    QTest::newRow("wrong name") << "wrongname"
                                << "the server's certificate is not for 127.0.0.1";
    QTest::newRow("expired") << "expired"
                             << "the server's certificate has expired";
}

void TestSendTls::untrustedServers()
{
    QFETCH(QString, certificate);
    QFETCH(QString, reason);
    const QString server = listen(certificate);
    QVERIFY(!server.isEmpty());
    // The authority given is the same in each row; only the server's certificate differs, so the
    // reason reported comes from that alone.
    const ProgramOutcome outcome = runSend({"--tls", "--ca", cert("ca"), server, messages});
    QCOMPARE(outcome.status, 2);
    // The program, the peer and the reason.
    const QByteArray said = ("obrantis-send: cannot connect to " + server + ": " + reason).toUtf8();
    QVERIFY2(outcome.err.contains(said), outcome.err.constData());
    QVERIFY(outcome.out.isEmpty());
}

void TestSendTls::clientCertificate_data()
{
    QTest::addColumn<bool>("presented");
    QTest::addColumn<int>("status");
    QTest::newRow("none presented") << false << 2;
    QTest::newRow("one from the server's authority") << true << 0;
}

void TestSendTls::clientCertificate()
{
    QFETCH(bool, presented);
    QFETCH(int, status);
    const QString server = listen("server", true);
    QVERIFY(!server.isEmpty());
    // Even with -q the summary and the errors are expected on the error stream. The certificate
    // options are appended after the positional arguments, so this also needs the program to
    // accept options there.
    QStringList arguments{"--tls", "--ca", cert("ca"), "-q", server, messages};
    if (presented)
        arguments << "--cert" << cert("client") << "--key" << key("client");
    const ProgramOutcome outcome = runSend(arguments);
    QCOMPARE(outcome.status, status);
    if (!presented)
        QVERIFY2(outcome.err.contains("the server requires a client certificate"),
                 outcome.err.constData());
    else
        QVERIFY2(outcome.err.contains("2 replies: 2 AA"), outcome.err.constData());
}

void TestSendTls::insecureConnectsAndWarns()
{
    const QString server = listen("untrusted");
    QVERIFY(!server.isEmpty());
    // This is the certificate that untrustedServers() sees refused, here without --ca, so exit
    // status 0 shows that --insecure made the difference.
    const ProgramOutcome outcome = runSend({"--tls", "--insecure", "-q", server, messages});
    QCOMPARE(outcome.status, 0);
    QVERIFY2(outcome.err.startsWith("obrantis-send: warning: --insecure: the server's certificate "
                                    "is not checked"),
             outcome.err.constData());
}

void TestSendTls::keyReadableByOthersDrawsAWarning()
{
    // The listener demands a client certificate, so the run succeeds only if the key is really
    // used in spite of the warning.
    const QString server = listen("server", true);
    QVERIFY(!server.isEmpty());
    const QString open = certs.path("open.key");
    // A copy is loosened, leaving client.key as the other tests expect it. QFile::copy() does not
    // overwrite, so open.key must not exist yet.
    QVERIFY(QFile::copy(key("client"), open));
    // Read and write for the owner is 6, read for the group 4 and read for others 4: the mode 0644
    // that the warning must quote.
    QVERIFY(QFile::setPermissions(open, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                            | QFile::ReadOther));
    const ProgramOutcome outcome = runSend({"--tls", "--ca", cert("ca"), "--cert", cert("client"),
                                            "--key", open, "-q", server, messages});
    QCOMPARE(outcome.status, 0);
    QVERIFY2(outcome.err.contains("obrantis-send: warning: the key file " + open.toUtf8()
                                  + " can be read by others than its owner (mode 0644)"),
             outcome.err.constData());
    // The key itself is shown nowhere.
    QFile keyFile(open);
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    const QByteArray secret = keyFile.readAll().split('\n').value(1);
    QVERIFY(!secret.isEmpty());
    QVERIFY(!outcome.err.contains(secret) && !outcome.out.contains(secret));
}

void TestSendTls::fileProblemsInPlainWords_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("said"); // after "obrantis-send: "; CERTS is the folder
    QTest::newRow("no such authorities' file")
        << QStringList{"--ca", "CERTS/missing.pem"}
        << "cannot read CERTS/missing.pem: No such file or directory";
    QTest::newRow("authorities' file that is no certificate")
        << QStringList{"--ca", "CERTS/two.hl7"}
        << "CERTS/two.hl7 holds no certificate in PEM form (-----BEGIN CERTIFICATE-----)";
    QTest::newRow("no such certificate")
        << QStringList{"--ca", "CERTS/ca.pem", "--cert", "CERTS/none.pem"}
        << "cannot read CERTS/none.pem: No such file or directory";
    // With no --key, the key is looked for in the certificate file itself.
    QTest::newRow("a certificate with no key")
        << QStringList{"--ca", "CERTS/ca.pem", "--cert", "CERTS/client.pem"}
        << "the certificate file CERTS/client.pem holds no key: give the key's file with --key";
    QTest::newRow("an encrypted key")
        << QStringList{"--ca",  "CERTS/ca.pem",       "--cert", "CERTS/client.pem",
                       "--key", "CERTS/encrypted.key"}
        << "the key CERTS/encrypted.key is encrypted, and no passphrase is asked for";
    QTest::newRow("a key of another certificate")
        << QStringList{"--ca",  "CERTS/ca.pem",    "--cert", "CERTS/client.pem",
                       "--key", "CERTS/server.key"}
        << "the key CERTS/server.key does not belong to the certificate CERTS/client.pem";
}

// What is wrong with a file is said with its name and in words, before any
// connection, and nothing is sent: exit status 2.
void TestSendTls::fileProblemsInPlainWords()
{
    QFETCH(QStringList, options);
    QFETCH(QString, said);
    // The replacement works inside each string and minds case, so CERTS/ca.pem becomes a full path
    // while the option --cert stays as it is.
    options.replaceInStrings("CERTS", certs.path());
    said.replace("CERTS", certs.path());
    // No listener is started. A program that connected before reading its files would report a
    // connection failure, also with status 2, so it is the text below that tells the two apart.
    const ProgramOutcome outcome =
        runSend(QStringList{"--tls"} + options + QStringList{"127.0.0.1:1", messages});
    QCOMPARE(outcome.status, 2);
    QVERIFY2(outcome.err.contains("obrantis-send: " + said.toUtf8()), outcome.err.constData());
    // No warning about a key that was never read.
    QVERIFY2(!outcome.err.contains("can be read by others"), outcome.err.constData());
}

void TestSendTls::loadOverFourConnections()
{
    const QString server = listen("server");
    QVERIFY(!server.isEmpty());
    // Two messages sent 50 times make 100 in all; the total is shared among the four connections,
    // not multiplied by them.
    const ProgramOutcome outcome = runSend({"--tls", "--ca", cert("ca"), "-q", "--show", "none",
                                            "-n", "50", "-c", "4", server, messages});
    QCOMPARE(outcome.status, 0);
    QVERIFY2(outcome.err.contains("100 messages sent, 100 replies: 100 AA"),
             outcome.err.constData());
}

// The guiless main needs no display. The moc file is included because Q_OBJECT is used in a source
// file, not a header.
QTEST_GUILESS_MAIN(TestSendTls)
#include "tst_sendtls.moc"
