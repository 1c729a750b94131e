// The acknowledgement obrantis-listen builds from a message: what it
// copies, swaps and escapes, what it does with MSH-15, and how it answers
// what cannot be read.

#include "acknowledgement.h"
#include "messagecharset.h"

#include <QTest>

namespace {

AckRequest request(AckCode code = AckCode::Accept, AckError error = {})
{
    return {code, std::move(error), "L1", "20261215120000.000+0000", {}, {}};
}

} // namespace

class TestAcknowledge : public QObject {
    Q_OBJECT
private slots:
    void answers_data();
    void answers();
    void enhancedMode_data();
    void enhancedMode();
    void unreadableMessages_data();
    void unreadableMessages();
    void writtenInTheMessagesSet_data();
    void writtenInTheMessagesSet();
    void findingsAnswered_data();
    void findingsAnswered();
};

void TestAcknowledge::answers_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("messageType");
    QTest::addColumn<QByteArray>("messageControlId");

    const auto row = [](const char* name, const char* message, AckCode code, const char* text,
                        const char* type, const char* id) {
        QTest::newRow(name) << QByteArray(message) << int(code) << QByteArray(text)
                            << QByteArray(type) << QByteArray(id);
    };
    row("ADT^A01, accepted", "MSH|^~\\&|SND|SF|RCV|RF|20261215||ADT^A01^ADT_A01|C9|P|2.5\rPID|1\r",
        AckCode::Accept,
        "MSH|^~\\&|RCV|RF|SND|SF|20261215120000.000+0000||ACK^A01^ACK|L1|P|2.5\r"
        "MSA|AA|C9\r",
        "ADT^A01^ADT_A01", "C9");
    row("other separators, its own everywhere",
        "MSH*#@!$*SND*SF*RCV*RF*2026**ORU#R01*C10*T*2.3\nOBX*1\n", AckCode::Accept,
        "MSH*#@!$*RCV*RF*SND*SF*20261215120000.000+0000**ACK#R01#ACK*L1*T*2.3\r"
        "MSA*AA*C10\r",
        "ORU#R01", "C10");
    row("v2.7 truncation character kept", "MSH|^~\\&#|SND|SF|RCV|RF|2026||ADT^A08|C11|P|2.7\r",
        AckCode::Accept,
        "MSH|^~\\&#|RCV|RF|SND|SF|20261215120000.000+0000||ACK^A08^ACK|L1|P|2.7\r"
        "MSA|AA|C11\r",
        "ADT^A08", "C11");
    row("fields missing: empty in the answer", "MSH|^~\\&|SND\r", AckCode::Accept,
        "MSH|^~\\&|||SND||20261215120000.000+0000||ACK|L1||\rMSA|AA|\r", "", "");
    row("AE with an ERR, its text escaped", "MSH|^~\\&|SND|SF|RCV|RF|2026||ADT^A01|C12|P|2.5\r",
        AckCode::Error,
        "MSH|^~\\&|RCV|RF|SND|SF|20261215120000.000+0000||ACK^A01^ACK|L1|P|2.5\r"
        "MSA|AE|C12\r"
        "ERR|||207^Application internal error^HL70357|E||||a\\F\\b\\S\\c\\E\\d#  e\r",
        "ADT^A01", "C12");
    row("AR, a code of table 0357", "MSH|^~\\&|SND|SF|RCV|RF|2026||ADT^A01|C13|P|2.5\r",
        AckCode::Reject,
        "MSH|^~\\&|RCV|RF|SND|SF|20261215120000.000+0000||ACK^A01^ACK|L1|P|2.5\r"
        "MSA|AR|C13\r"
        "ERR|||207^Application internal error^HL70357|E||||a\\F\\b\\S\\c\\E\\d#  e\r",
        "ADT^A01", "C13");
    row("AE in v2.7: the truncation character escaped, line breaks as spaces",
        "MSH|^~\\&#|SND|SF|RCV|RF|2026||ADT^A01|C15|P|2.7\r", AckCode::Error,
        "MSH|^~\\&#|RCV|RF|SND|SF|20261215120000.000+0000||ACK^A01^ACK|L1|P|2.7\r"
        "MSA|AE|C15\r"
        "ERR|||207^Application internal error^HL70357|E||||a\\F\\b\\S\\c\\E\\d\\P\\  e\r",
        "ADT^A01", "C15");
    row("a control ID with odd characters, as it came",
        "MSH|^~\\&|SND|SF|RCV|RF|2026||ADT^A01|../../etc/x y|P|2.5\r", AckCode::Accept,
        "MSH|^~\\&|RCV|RF|SND|SF|20261215120000.000+0000||ACK^A01^ACK|L1|P|2.5\r"
        "MSA|AA|../../etc/x y\r",
        "ADT^A01", "../../etc/x y");
    // A frame byte in a field would end the answer's frame early (FS then
    // the CR of the segment) or start another: it goes back in hexadecimal.
    row("frame bytes in copied fields go back in hexadecimal",
        "MSH|^~\\&|S\x0b|SF|RCV|RF|2026||ADT^A01\x1c|C14\x1c|P|2.5\x1c\r", AckCode::Accept,
        "MSH|^~\\&|RCV|RF|S\\X0B\\|SF|20261215120000.000+0000||ACK^A01\\X1C\\^ACK|L1|P|"
        "2.5\\X1C\\\r"
        "MSA|AA|C14\\X1C\\\r",
        "ADT^A01\x1c", "C14\x1c");
}

void TestAcknowledge::answers()
{
    QFETCH(QByteArray, message);
    QFETCH(int, code);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, messageType);
    QFETCH(QByteArray, messageControlId);
    const AckReply ack =
        acknowledge(message.toStdString(), request(AckCode(code), {207, "a|b^c\\d#\r\ne"}));
    QVERIFY(ack.readable);
    QVERIFY(ack.send);
    QCOMPARE(QByteArray::fromStdString(ack.text), text);
    QCOMPARE(QByteArray::fromStdString(ack.messageType), messageType);
    QCOMPARE(QByteArray::fromStdString(ack.messageControlId), messageControlId);
}

void TestAcknowledge::enhancedMode_data()
{
    QTest::addColumn<QByteArray>("acceptAck");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("sent"); // MSA-1, or empty when none goes

    const std::pair<AckCode, const char*> codes[] = {
        {AckCode::Accept, "CA"}, {AckCode::Error, "CE"}, {AckCode::Reject, "CR"}};
    for (const char* mode : {"AL", "NE", "ER", "SU"})
        for (const auto& [code, name] : codes) {
            const bool success = code == AckCode::Accept;
            const bool goes = QByteArray(mode) == "AL" || (QByteArray(mode) == "ER" && !success)
                              || (QByteArray(mode) == "SU" && success);
            QTest::addRow("%s, %s", mode, name)
                << QByteArray(mode) << int(code) << QByteArray(goes ? name : "");
        }
}

void TestAcknowledge::enhancedMode()
{
    QFETCH(QByteArray, acceptAck);
    QFETCH(int, code);
    QFETCH(QByteArray, sent);
    const std::string message = "MSH|^~\\&|SND|SF|RCV|RF|2026||ADT^A01|E1|P|2.5|||"
                                + acceptAck.toStdString() + "|AL\rPID|1\r";
    const AckReply ack = acknowledge(message, request(AckCode(code), {207, "asked"}));
    QCOMPARE(ack.send, !sent.isEmpty());
    if (sent.isEmpty())
        return;
    QCOMPARE(QByteArray::fromStdString(ack.code), sent);
    QVERIFY2(ack.text.find("\rMSA|" + sent.toStdString() + "|E1\r") != std::string::npos,
             ack.text.c_str());
    // No application acknowledgement is asked for in its place.
    QVERIFY(ack.text.find("MSA|A") == std::string::npos);
}

void TestAcknowledge::unreadableMessages_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("err");
    QTest::newRow("no MSH") << QByteArray("PID|1||X\r")
                            << QByteArray("ERR|||100^Segment sequence error^HL70357|E||||"
                                          "the message does not begin with an MSH segment\r");
    QTest::newRow("empty") << QByteArray()
                           << QByteArray("ERR|||100^Segment sequence error^HL70357|E||||"
                                         "the message does not begin with an MSH segment\r");
    QTest::newRow("MSH names too few separators")
        << QByteArray("MSH|^~|SND\r")
        << QByteArray("ERR|||101^Required field missing^HL70357|E||||the MSH segment's encoding "
                      "characters (MSH-2) name fewer than four separators\r");
    QTest::newRow("MSH alone") << QByteArray("MSH")
                               << QByteArray("ERR|||101^Required field missing^HL70357|E||||"
                                             "the MSH segment names no field separator\r");
    // Separators that end a frame or a segment would break the answer's
    // own frame or segments: answered in the standard ones.
    const QByteArray badSeparators("ERR|||102^Data type error^HL70357|E||||the separators "
                                   "(MSH-1, MSH-2) hold a frame byte (0x0B, 0x1C) or an end of "
                                   "segment\r");
    QTest::newRow("FS as the field separator") << QByteArray("MSH\x1c^~\\&\x1cSND\x1c\x1c\x1c\x1c"
                                                             "2026\x1c\x1c"
                                                             "ADT^A01\x1c"
                                                             "C1\x1c\r")
                                               << badSeparators;
    QTest::newRow("VT among the encoding characters")
        << QByteArray("MSH|^~\x0b&|SND||||2026||ADT^A01|C1|P|2.5\r") << badSeparators;
}

void TestAcknowledge::unreadableMessages()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, err);
    const AckReply ack = acknowledge(message.toStdString(), request());
    QVERIFY(!ack.readable);
    QVERIFY(ack.send);
    QCOMPARE(QByteArray::fromStdString(ack.code), QByteArray("AR"));
    QCOMPARE(QByteArray::fromStdString(ack.text),
             "MSH|^~\\&|||||20261215120000.000+0000||ACK|L1|P|2.5\rMSA|AR|\r" + err);
}

void TestAcknowledge::writtenInTheMessagesSet_data()
{
    QTest::addColumn<QByteArray>("header"); // the message's MSH past MSH-12, and its PID
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");   // the request's, in UTF-8
    QTest::addColumn<QByteArray>("ack"); // past MSH-12, MSA-2 C1

    const QByteArray err = "ERR|||207^Application internal error^HL70357|E||||";
    QTest::newRow("8859/1 as MSH-18 says: the text converted, MSH-18 copied")
        << QByteArray("||||||8859/1\rPID|1||1||M\xDCLLER") << int(AckCode::Error)
        << QString("Patient MÜLLER gesperrt")
        << "||||||8859/1\rMSA|AE|C1\r" + err + "Patient M\xDCLLER gesperrt\r";
    QTest::newRow("an acceptance's text in MSA-3")
        << QByteArray("||||||8859/1\r") << int(AckCode::Accept) << QString("Grüße")
        << QByteArray("||||||8859/1\rMSA|AA|C1|Gr\xFC\xDF") + "e\r";
    QTest::newRow("8859/2: its own bytes for what 8859/1 has not")
        << QByteArray("||||||8859/2\r") << int(AckCode::Error) << QString("Łódź")
        << "||||||8859/2\rMSA|AE|C1\r" + err + "\xA3\xF3" + "d\xBC\r";
    QTest::newRow("a character 8859/1 cannot hold: '?'")
        << QByteArray("||||||8859/1\r") << int(AckCode::Error) << QString("Łódź")
        << "||||||8859/1\rMSA|AE|C1\r" + err + "?\xF3" + "d?\r";
    QTest::newRow("8859/1 guessed from the bytes, no MSH-18 to copy")
        << QByteArray("\rPID|1||1||M\xDCLLER") << int(AckCode::Error) << QString("MÜLLER")
        << "\rMSA|AE|C1\r" + err + "M\xDCLLER\r";
    QTest::newRow("UTF-8 guessed: the text as it is")
        << QByteArray("\rPID|1||1||M\xC3\x9CLLER") << int(AckCode::Error) << QString("MÜLLER")
        << "\rMSA|AE|C1\r" + err + "M\xC3\x9CLLER\r";
    QTest::newRow("UTF-8 as MSH-18 says, every repetition copied")
        << QByteArray("||||||UNICODE UTF-8~ISO IR87\r") << int(AckCode::Error) << QString("Ü")
        << "||||||UNICODE UTF-8~ISO IR87\rMSA|AE|C1\r" + err + "\xC3\x9C\r";
    QTest::newRow("a set the system does not convert: ASCII, '?' past it")
        << QByteArray("||||||KLINGON-1\r") << int(AckCode::Error) << QString("MÜLLER | X")
        << "||||||KLINGON-1\rMSA|AE|C1\r" + err + "M?LLER \\F\\ X\r";
    QTest::newRow("an ASCII answer carries the set too")
        << QByteArray("||||||8859/1\r") << int(AckCode::Accept) << QString()
        << QByteArray("||||||8859/1\rMSA|AA|C1\r");
}

// The answer is in the set of the message it answers: the copied fields
// as they came, MSH-18 with them, and the receiver's own UTF-8 texts
// converted, through converters opened once.
void TestAcknowledge::writtenInTheMessagesSet()
{
    QFETCH(QByteArray, header);
    QFETCH(int, code);
    QFETCH(QString, text);
    QFETCH(QByteArray, ack);
    const std::string message =
        "MSH|^~\\&|SND|SF|RCV|RF|2026||ADT^A01|C1|P|2.5" + header.toStdString() + "\r";
    AckRequest asked = request(AckCode(code), {207, text.toStdString()});
    if (code == int(AckCode::Accept))
        asked.acceptText = text.toStdString();
    Charsets charsets;
    for (Charsets* sets : {static_cast<Charsets*>(nullptr), &charsets, &charsets}) {
        const AckReply made = acknowledge(message, asked, sets);
        QCOMPARE(QByteArray::fromStdString(made.text),
                 "MSH|^~\\&|RCV|RF|SND|SF|20261215120000.000+0000||ACK^A01^ACK|L1|P|2.5" + ack);
    }
}

// Findings of every depth of place: a field, a component of a field's
// whole (its repetition written 1), a subcomponent of a repetition, a
// segment, the whole message; a warning; a text with separators, and one
// past ASCII.
const std::vector<Finding>& someFindings()
{
    using S = Finding::Severity;
    static const std::vector<Finding> findings = {
        {{"PID", 1, 7, 0, 0, 0}, S::Error, 102, "not a date: 1970|13", {}, 0},
        {{"OBX", 3, 5, 0, 2, 0}, S::Warning, 104, "longer than 20", {}, 0},
        {{"PID", 1, 3, 2, 4, 1}, S::Error, 101, "empty", "site.txt", 3},
        {{"PV1", 2, 0, 0, 0, 0}, S::Error, 100, "PV1 repeated", {}, 0},
        {{}, S::Error, 203, "version 9 is no version: Größe", {}, 0},
    };
    return findings;
}

void TestAcknowledge::findingsAnswered_data()
{
    QTest::addColumn<QByteArray>("version"); // MSH-12 and what follows it
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("errors"); // what follows the MSA

    const QByteArray v25 =
        "ERR||PID^1^7|102^Data type error^HL70357|E||||not a date: 1970\\F\\13\r"
        "ERR||OBX^3^5^1^2|104^Value too long^HL70357|W||||longer than 20\r"
        "ERR||PID^1^3^2^4^1|101^Required field missing^HL70357|E||||empty\r"
        "ERR||PV1^2|100^Segment sequence error^HL70357|E||||PV1 repeated\r"
        "ERR|||203^Unsupported version id^HL70357|E||||version 9 is no version: Gr\xC3\xB6\xC3\x9F"
        "e\r";
    const QByteArray before25 =
        "ERR|PID^1^7^102&Data type error&HL70357&&not a date: 1970\\F\\13"
        "~OBX^3^5^104&Value too long&HL70357&&longer than 20"
        "~PID^1^3^101&Required field missing&HL70357&&empty"
        "~PV1^2^^100&Segment sequence error&HL70357&&PV1 repeated"
        "~^^^203&Unsupported version id&HL70357&&version 9 is no version: Gr\xC3\xB6\xC3\x9F"
        "e\r";
    QTest::newRow("2.5.1: one ERR a finding")
        << QByteArray("2.5.1") << int(AckCode::Error) << "MSA|AE|C1\r" + v25;
    QTest::newRow("2.5: the same")
        << QByteArray("2.5") << int(AckCode::Reject) << "MSA|AR|C1\r" + v25;
    QTest::newRow("2.7.1 in enhanced mode: CE")
        << QByteArray("2.7.1|||AL") << int(AckCode::Error) << "MSA|CE|C1\r" + v25;
    QTest::newRow("no version: as 2.5")
        << QByteArray() << int(AckCode::Error) << "MSA|AE|C1\r" + v25;
    QTest::newRow("2.4: one ERR, an ELD a finding")
        << QByteArray("2.4") << int(AckCode::Error) << "MSA|AE|C1\r" + before25;
    QTest::newRow("2.3.1") << QByteArray("2.3.1") << int(AckCode::Reject)
                           << "MSA|AR|C1\r" + before25;
    QTest::newRow("2.1") << QByteArray("2.1") << int(AckCode::Error) << "MSA|AE|C1\r" + before25;
    QTest::newRow("an acceptance says none")
        << QByteArray("2.5.1") << int(AckCode::Accept) << QByteArray("MSA|AA|C1\r");
    QTest::newRow("8859/1 as MSH-18 says: the texts converted")
        << QByteArray("2.5||||||8859/1") << int(AckCode::Error)
        << "MSA|AE|C1\r" + v25.left(v25.size() - 6) + "\xF6\xDF" + "e\r";
}

// A check's findings go in ERR segments, one a finding (one ERR-1
// repetition before v2.5), in place of the request's own error.
void TestAcknowledge::findingsAnswered()
{
    QFETCH(QByteArray, version);
    QFETCH(int, code);
    QFETCH(QByteArray, errors);
    const std::string message =
        "MSH|^~\\&|SND|SF|RCV|RF|2026||ADT^A01|C1|P|" + version.toStdString() + "\rPID|1\r";
    AckRequest asked = request(AckCode(code), {207, "not said"});
    asked.findings = someFindings();
    const AckReply made = acknowledge(message, asked);
    const std::size_t msa = made.text.find("\rMSA|");
    QVERIFY2(msa != std::string::npos, made.text.c_str());
    QCOMPARE(QByteArray::fromStdString(made.text.substr(msa + 1)), errors);
}

QTEST_GUILESS_MAIN(TestAcknowledge)
#include "tst_acknowledge.moc"
