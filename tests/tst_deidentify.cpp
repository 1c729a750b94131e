// De-identification without a program: each action over small messages
// (the bytes it does not touch kept), the surrogates' shapes, check digits,
// dates moved with their precision and zone, the same values under one key
// across messages and other values under another, the free text, the check
// that no original is left, the rules files' errors with FILE:LINE:COLUMN,
// HMAC-SHA256 against RFC 4231, and a key file that others can read.

#include "deidentify.h"
#include "deidkey.h"
#include "escapes.h"
#include "message.h"
#include "scratchfolder.h"
#include "tlsstream.h"

#include <QDate>
#include <QRegularExpression>
#include <QTest>

#include <optional>

namespace {

const std::string Header = "MSH|^~\\&|LAB|HOSP|EHR|HOSP|20260102030405||ADT^A01|C1|P|2.5.1\r";

DeidRules rulesOf(const std::string& text, const std::string& builtin = "")
{
    DeidRules rules;
    std::string problem;
    if (!rules.addFile(text, "test.rules", builtin, problem))
        qFatal("rules refused: %s", problem.c_str());
    return rules;
}

// The message de-identified by the rules under key.
std::string deidentified(const std::string& rules, std::string message,
                         const std::string& key = "k1", const std::string& builtin = "")
{
    const DeidRules read = rulesOf(rules, builtin);
    const HmacKey hash(key);
    Deidentifier deid(read, hash);
    std::string problem;
    if (!deid.apply(message, problem))
        qFatal("message refused: %s", problem.c_str());
    return message;
}

std::string valueAt(const std::string& message, const char* path)
{
    std::string problem;
    const std::optional<MessageView> view = MessageView::read(message, problem);
    const std::optional<FieldPath> at = parseFieldPath(path, problem);
    if (!view || !at)
        qFatal("cannot read %s: %s", path, problem.c_str());
    return view->text(*at).value_or("<absent>");
}

} // namespace

class TestDeidentify : public QObject {
    Q_OBJECT

private slots:
    void hmacMatchesRfc4231_data();
    void hmacMatchesRfc4231();
    void actions_data();
    void actions();
    void headerOfAnySeparatorKept();
    void surrogateShapes_data();
    void surrogateShapes();
    void shiftDate_data();
    void shiftDate();
    void checkDigits_data();
    void checkDigits();
    void checkDigitRecomputed_data();
    void checkDigitRecomputed();
    void sameKeySameValues();
    void otherKeyOtherValues();
    void datesKeepTheirIntervals();
    void freeText();
    void cleanFindsWhatIsLeft();
    void reportHoldsNoOriginal();
    void badRules_data();
    void badRules();
    void includedRulesChanged();
    void keyFile_data();
    void keyFile();
    void randomKeysDiffer();
};

void TestDeidentify::hmacMatchesRfc4231_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("mac");
    QTest::newRow("case 1")
        << QByteArray::fromHex(QByteArray(40, 'b').replace("bb", "0b")) << QByteArray("Hi There")
        << QByteArray("b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    QTest::newRow("case 2")
        << QByteArray("Jefe") << QByteArray("what do ya want for nothing?")
        << QByteArray("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    QTest::newRow("case 3")
        << QByteArray(20, '\xaa') << QByteArray(50, '\xdd')
        << QByteArray("773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe");
    QTest::newRow("case 6: a key longer than a block")
        << QByteArray(131, '\xaa')
        << QByteArray("Test Using Larger Than Block-Size Key - Hash Key First")
        << QByteArray("60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

void TestDeidentify::hmacMatchesRfc4231()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, mac);
    unsigned char out[32];
    hmacSha256(key.toStdString(), data.toStdString(), out);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(out), 32).toHex(), mac);
    // The key set up once, for one input after another.
    const HmacKey keyed(key.toStdString());
    for (int round = 0; round < 2; ++round) {
        std::fill(out, out + 32, 0);
        keyed.mac(data.toStdString(), out);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(out), 32).toHex(), mac);
    }
}

void TestDeidentify::actions_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray h = QByteArray::fromStdString(Header);
    const auto row = [&](const char* name, const char* rules, const QByteArray& in,
                         const QByteArray& out) {
        QTest::newRow(name) << QString(rules) << h + in << h + out;
    };
    row("remove", "PID-5 remove", "PID|1||123||DOE^JOHN||19800512\r", "PID|1||123||||19800512\r");
    row("remove a component", "PID-5.2 remove", "PID|1||123||DOE^JOHN^Q\r", "PID|1||123||DOE^^Q\r");
    row("fixed, escaped", "PID-5 fixed \"A|B^C\"", "PID|1||123||DOE^JOHN\r",
        "PID|1||123||A\\F\\B\\S\\C\r");
    row("every repetition", "NK1[*]-2[*] remove", "NK1|1|ROE^ANN~ROE^A\rNK1|2|POE^BO\r",
        "NK1|1|~\rNK1|2|\r");
    row("a bracket's condition", "OBX[2=ED]-5 remove",
        "OBX|1|ED|X||^AP^PDF^Base64^QUJD\rOBX|2|ST|Y||7\r", "OBX|1|ED|X||\rOBX|2|ST|Y||7\r");
    row("when it holds", "PID-5 remove when MSH-9.1=ADT", "PID|1||123||DOE\r", "PID|1||123||\r");
    row("when it does not", "PID-5 remove when MSH-9.1=ORU", "PID|1||123||DOE\r",
        "PID|1||123||DOE\r");
    row("absent and null stay", "PID-5 remove\nPID-9 remove", "PID|1||123||\"\"\r",
        "PID|1||123||\"\"\r");
    row("year-only", "PID-7 year-only", "PID|1||||||19800512\r", "PID|1||||||1980\r");
    row("year-only of a TS", "PID-7 year-only", "PID|1||||||19800512^D\r", "PID|1||||||1980^D\r");
    row("zip3", "PID-11.5 zip3", "PID|1||||||||||1 A ST^^X^MA^02139-4307\r",
        "PID|1||||||||||1 A ST^^X^MA^021\r");
    row("zip3 of a small area", "PID-11.5 zip3", "PID|1||||||||||^^^^05901\r",
        "PID|1||||||||||^^^^000\r");
    row("zip3 of no US ZIP", "PID-11.5 zip3", "PID|1||||||||||^^^^K1A 0B1\r",
        "PID|1||||||||||^^^^\r");
    row("age90 over 89", "OBX-5 age90", "OBX|1|NM|AGE||95\r", "OBX|1|NM|AGE||90\r");
    row("age90 at 89", "OBX-5 age90", "OBX|1|NM|AGE||89\r", "OBX|1|NM|AGE||89\r");
    row("keep before a remove", "PID-5 keep\nPID-5[*] remove", "PID|1||123||DOE~ROE\r",
        "PID|1||123||DOE~\r");
    row("segments by glob", "Z* remove\nZPI keep", "PID|1\rZPI|1|A\rZXX|2\rNTE|1\r",
        "PID|1\rZPI|1|A\rNTE|1\r");
    row("a segment kept where it holds", "Z* remove\nZPI keep when MSH-9.1=ORU", "PID|1\rZPI|1\r",
        "PID|1\r");
    row("a glob's stars", "?P*I* remove\nZ*Z keep", "PID|1\rZPI|1\rZZZ|2\rZPIZ|3\r",
        "PID|1\rZZZ|2\rZPIZ|3\r");
    row("LF line ends kept", "PID-5 remove", "PID|1||123||DOE\nPV1|1|I\n",
        "PID|1||123||\nPV1|1|I\n");
}

void TestDeidentify::headerOfAnySeparatorKept()
{
    // A field separator of S: the header's name up to its separator is M.
    const std::string message = "MSHSTA1|1.1\rPID\rZPI|1\r";
    QCOMPARE(deidentified("* remove", message), std::string("MSHSTA1|1.1\r"));
}

void TestDeidentify::actions()
{
    QFETCH(QString, rules);
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, expected);
    QCOMPARE(QByteArray::fromStdString(deidentified(rules.toStdString(), message.toStdString())),
             expected);
}

void TestDeidentify::surrogateShapes_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("original");
    QTest::addColumn<QString>("shape");
    const auto row = [](const char* name, SurrogateKind kind, const char* original,
                        const char* shape) {
        QTest::newRow(name) << int(kind) << QString(original) << QString(shape);
    };
    row("family name in capitals", SurrogateKind::FamilyName, "DOE", "^[A-Z]+$");
    row("given name capitalised", SurrogateKind::GivenName, "John", "^[A-Z][a-z]+$");
    row("street with its number", SurrogateKind::Street, "1234 Elmwood Rd",
        "^[1-9]\\d{3} [A-Z][a-z]+ [A-Z][a-z]+$");
    row("city", SurrogateKind::City, "BOSTON", "^[A-Z ]+$");
    row("phone", SurrogateKind::Phone, "(617)555-1234", "^\\([2-9]\\d\\d\\)\\d{3}-\\d{4}$");
    row("ssn", SurrogateKind::Ssn, "123-45-6789", "^9\\d\\d-\\d\\d-\\d{4}$");
    row("id of letters and digits", SurrogateKind::Id, "MR-a1234Z",
        "^[A-Z][A-Z]-[a-z]\\d{4}[A-Z]$");
    row("email", SurrogateKind::Email, "jdoe@mail.example", "^[a-z]+\\.[a-z]+@example\\.com$");
}

void TestDeidentify::surrogateShapes()
{
    QFETCH(int, kind);
    QFETCH(QString, original);
    QFETCH(QString, shape);
    const DeidRules none;
    const HmacKey hash("k1");
    Deidentifier deid(none, hash);
    const QString made =
        QString::fromStdString(deid.surrogate(SurrogateKind(kind), original.toStdString()));
    QVERIFY2(QRegularExpression(shape).match(made).hasMatch(), qPrintable(made));
    QVERIFY(made.compare(original, Qt::CaseInsensitive) != 0);
}

void TestDeidentify::shiftDate_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("days");
    QTest::addColumn<QString>("expected");
    QTest::newRow("a day") << "19800512" << 30 << "19800611";
    QTest::newRow("into a leap day") << "20240228" << 1 << "20240229";
    QTest::newRow("back over a year") << "20260105" << -10 << "20251226";
    QTest::newRow("time and zone kept") << "202601021530+0100" << -2 << "202512311530+0100";
    QTest::newRow("seconds and fraction")
        << "20260102153045.1234-0500" << 1 << "20260103153045.1234-0500";
    QTest::newRow("month precision") << "202601" << 45 << "202602";
    QTest::newRow("year precision") << "2026" << 200 << "2027";
    QTest::newRow("no date") << "UNKNOWN" << 3 << "";
    QTest::newRow("month 13") << "20261301" << 3 << "";
}

void TestDeidentify::shiftDate()
{
    QFETCH(QString, value);
    QFETCH(int, days);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(Deidentifier::shiftDate(value.toStdString(), days)), expected);
}

void TestDeidentify::checkDigits_data()
{
    QTest::addColumn<QString>("digits");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<int>("expected");
    QTest::newRow("M10 (Luhn)") << "7992739871"
                                << "M10" << 3;
    QTest::newRow("M11") << "12345"
                         << "M11" << 5;
    QTest::newRow("ISO 7064 mod 11,2 (an ORCID)") << "000000021825009"
                                                  << "ISO" << 7;
    QTest::newRow("ISO giving X") << "000000021694233"
                                  << "ISO" << 10;
    QTest::newRow("a letter") << "12A4"
                              << "M10" << -1;
    QTest::newRow("NPI is no scheme here") << "12345"
                                           << "NPI" << -1;
}

void TestDeidentify::checkDigits()
{
    QFETCH(QString, digits);
    QFETCH(QString, scheme);
    QFETCH(int, expected);
    QCOMPARE(checkDigit(digits.toStdString(), scheme.toStdString()), expected);
}

void TestDeidentify::checkDigitRecomputed_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QString>("scheme");
    QTest::newRow("id of M10") << "PID-3[*].1 surrogate id"
                               << "M10";
    QTest::newRow("id of M11") << "PID-3[*].1 surrogate id"
                               << "M11";
    QTest::newRow("hash of ISO") << "PID-3[*].1 hash"
                                 << "ISO";
    QTest::newRow("whole repetition") << "PID-3[*] hash"
                                      << "M10";
}

void TestDeidentify::checkDigitRecomputed()
{
    QFETCH(QString, rules);
    QFETCH(QString, scheme);
    const std::string s = scheme.toStdString();
    const std::string id = "4711081512";
    const int digit = checkDigit(id, s);
    const std::string written(1, digit == 10 ? 'X' : char('0' + digit));
    const std::string message =
        Header + "PID|1||X9^^^A~" + id + "^" + written + "^" + s + "^HOSP^MR\r";
    const std::string out = deidentified(rules.toStdString(), message);
    const std::string newId = valueAt(out, "PID-3[2].1");
    QVERIFY(newId != id);
    QCOMPARE(newId.size(), id.size());
    const int expected = checkDigit(newId, s);
    QVERIFY(expected >= 0);
    QCOMPARE(valueAt(out, "PID-3[2].2"),
             std::string(1, expected == 10 ? 'X' : char('0' + expected)));
    QCOMPARE(valueAt(out, "PID-3[2].3"), s);
    QCOMPARE(valueAt(out, "PID-3[1].2"), std::string()); // no scheme: none added
}

namespace {

const char* const PatientRules = "PID-3[*].1 hash\nPID-5 surrogate name\nPID-7 shift-date\n"
                                 "PV1-44 shift-date\nNTE[*]-3 keep\n";

std::string patientMessage(int n, const std::string& mrn, const std::string& name)
{
    // PV1-44 after 41 separators from PV1-3.
    return Header + "PID|1||" + mrn + "^^^HOSP^MR||" + name + "||19800512\rPV1|1|I|"
           + std::to_string(n) + std::string(41, '|') + "20260" + std::to_string(n)
           + "021530+0100\r";
}

} // namespace

void TestDeidentify::sameKeySameValues()
{
    const DeidRules rules = rulesOf(PatientRules);
    const HmacKey hash("one key");
    std::vector<std::string> outs;
    // The same patient in three messages, and in a second run's Deidentifier.
    for (int n = 1; n <= 3; ++n) {
        Deidentifier deid(rules, hash);
        std::string message = patientMessage(n, "00012345", "DOE^JOHN");
        std::string problem;
        QVERIFY(deid.apply(message, problem));
        outs.push_back(message);
    }
    for (const char* path : {"PID-3.1", "PID-5.1", "PID-5.2", "PID-7"}) {
        QVERIFY(valueAt(outs[0], path) != valueAt(patientMessage(1, "00012345", "DOE^JOHN"), path));
        QCOMPARE(valueAt(outs[1], path), valueAt(outs[0], path));
        QCOMPARE(valueAt(outs[2], path), valueAt(outs[0], path));
    }
    QCOMPARE(valueAt(outs[0], "PID-3.1").size(), std::size_t(8));
}

void TestDeidentify::otherKeyOtherValues()
{
    const std::string message = patientMessage(1, "00012345", "DOE^JOHN");
    const std::string one = deidentified(PatientRules, message, "one key");
    const std::string two = deidentified(PatientRules, message, "another key");
    QVERIFY(valueAt(one, "PID-3.1") != valueAt(two, "PID-3.1"));
    // Name lists are short: of three picks, one at least differs.
    QVERIFY(valueAt(one, "PID-5") != valueAt(two, "PID-5")
            || valueAt(one, "PID-7") != valueAt(two, "PID-7"));
}

void TestDeidentify::datesKeepTheirIntervals()
{
    const auto date = [](const std::string& text) {
        return QDate::fromString(QString::fromStdString(text.substr(0, 8)), "yyyyMMdd");
    };
    for (int max : {1, 30, 365}) {
        const DeidRules rules = rulesOf(PatientRules);
        const HmacKey hash("k");
        Deidentifier deid(rules, hash, max);
        std::string message = patientMessage(3, "777", "DOE");
        std::string problem;
        QVERIFY(deid.apply(message, problem));
        const qint64 moved = QDate(1980, 5, 12).daysTo(date(valueAt(message, "PID-7")));
        QVERIFY2(moved != 0 && moved >= -max && moved <= max, qPrintable(QString::number(moved)));
        QCOMPARE(date(valueAt(message, "PV1-44")).daysTo(QDate(2026, 3, 2)), -moved);
        QCOMPARE(valueAt(message, "PV1-44").substr(8), std::string("1530+0100"));
    }
}

void TestDeidentify::freeText()
{
    const std::string message =
        Header
        + "PID|1||123^^^HOSP^MR||Doe^Johnathan|Smithers\r"
          "NTE|1||Johnathan Doe's mother (Smithers) called\r"
          "OBX|1|TX|NOTE||Seen: JOHNATHAN\\.br\\Mother SMITHERS~second johnathan\r"
          "OBX|2|NM|JOHNATHAN||5\r";
    const std::string rules = "PID-5 surrogate name\nPID-6 remove\n";
    const DeidRules read = rulesOf(rules);
    const HmacKey hash("k1");
    Deidentifier deid(read, hash);
    std::string out = message;
    std::string problem;
    QVERIFY(deid.apply(out, problem));
    const std::string given = valueAt(out, "PID-5.2");
    QVERIFY(given != "Johnathan");
    std::string upperGiven = given;
    for (char& c : upperGiven)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    QCOMPARE(valueAt(out, "NTE-3"), given + " Doe's mother (***) called"); // DOE: 3 letters
    QCOMPARE(valueAt(out, "OBX-5"), "Seen: " + given + "\nMother ***");
    QCOMPARE(valueAt(out, "OBX-5[2]"), "second " + given);
    QCOMPARE(valueAt(out, "OBX[2]-3"), std::string("JOHNATHAN")); // not free text
    QCOMPARE(deid.freeTextReplacements(), std::uint64_t(5));
    QVERIFY(!deid.clean(out, Separators()));
}

void TestDeidentify::cleanFindsWhatIsLeft()
{
    const std::string message = Header + "PID|1||123||Doe^Johnathan\rNTE|1||Johnathan\r";
    const DeidRules rules = rulesOf("PID-5 remove\n");
    const HmacKey hash("k1");
    Deidentifier deid(rules, hash);
    std::string out = message;
    std::string problem;
    QVERIFY(deid.apply(out, problem));
    std::optional<MessageView> view = MessageView::read(out, problem);
    QVERIFY(view);
    QVERIFY(deid.clean(out, view->separators()));
    std::string path;
    QVERIFY(!deid.clean(out + "OBX|1|ST|X||JOHNATHAN\r", view->separators(), &path));
    QCOMPARE(path, std::string("PID-5"));
}

void TestDeidentify::reportHoldsNoOriginal()
{
    const DeidRules rules =
        rulesOf("PID-5 surrogate name\nPID-7 shift-date\nPID-8 remove\nPID-9 remove\n");
    const HmacKey hash("k1");
    Deidentifier deid(rules, hash);
    for (int n = 0; n < 2; ++n) {
        std::string message =
            Header + "PID|1||123||Zabriskie^Quintus||19800512|F\rNTE|1||Quintus\r";
        std::string problem;
        QVERIFY(deid.apply(message, problem));
    }
    const std::string report = deid.reportJson();
    QCOMPARE(
        report,
        std::string("{\"messages\":2,\"paths\":{\"PID-5\":{\"removed\":0,\"replaced\":4,"
                    "\"shifted\":0},\"PID-7\":{\"removed\":0,\"replaced\":0,\"shifted\":2},"
                    "\"PID-8\":{\"removed\":2,\"replaced\":0,\"shifted\":0}},\"freeText\":2}"));
}

void TestDeidentify::badRules_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("builtin");
    QTest::addColumn<QString>("problem");
    const auto row = [](const char* name, const char* text, const char* problem,
                        const char* builtin = "") {
        QTest::newRow(name) << QString(text) << QString(builtin) << QString(problem);
    };
    row("no action", "# site\nPID-5",
        "site.rules:2:6: expected an action: remove, fixed, surrogate, "
        "hash, shift-date, year-only, zip3, age90 or keep");
    row("unknown action", "  PID-5 blank",
        "site.rules:1:9: expected an action: remove, fixed, "
        "surrogate, hash, shift-date, year-only, zip3, age90 or keep");
    row("unknown kind", "PID-5 surrogate nickname",
        "site.rules:1:17: expected a surrogate's kind: "
        "name, given-name, family-name, street, city, "
        "phone, email, id or ssn");
    row("fixed without text", "PID-5 fixed",
        "site.rules:1:12: expected the text after 'fixed' (\"\" for none)");
    row("unclosed quote", "PID-5 fixed \"abc",
        "site.rules:1:13: expected a closing '\"' for the value begun here");
    row("bad path", "PID-x remove",
        "site.rules:1:1: expected a field path or a segment's name (column 5: "
        "expected a field number, found 'x')");
    row("the separators", "MSH-2 hash",
        "site.rules:1:1: expected a field past MSH-2 (MSH-1 and MSH-2 "
        "are the separators)");
    row("a segment shifted", "Z* shift-date",
        "site.rules:1:4: expected remove or keep after a segment's name");
    row("words after", "PID-5 remove now",
        "site.rules:1:14: expected the end of the line or 'when' and conditions");
    row("when without conditions", "PID-5 remove when",
        "site.rules:1:18: expected a condition after 'when'");
    row("include what", "include mine", "site.rules:1:9: expected 'builtin' alone after 'include'");
    row("bad built-in line", "PID-5 remove\ninclude builtin",
        "builtin:2:7: expected an action: remove, "
        "fixed, surrogate, hash, shift-date, year-only, zip3, age90 or keep",
        "PID-3 hash\nPID-4 wipe");
    row("include in the built-in", "include builtin",
        "builtin:1:1: expected no include within the "
        "built-in rules",
        "include builtin");
}

void TestDeidentify::badRules()
{
    QFETCH(QString, text);
    QFETCH(QString, builtin);
    QFETCH(QString, problem);
    DeidRules rules;
    std::string why;
    QVERIFY(!rules.addFile(text.toStdString(), "site.rules", builtin.toStdString(), why));
    QCOMPARE(QString::fromStdString(why), problem);
}

void TestDeidentify::includedRulesChanged()
{
    const std::string builtin = "PID-5 remove\nPID-7 shift-date\nZ* remove\n";
    DeidRules rules;
    std::string problem;
    QVERIFY2(rules.addFile("include builtin\nPID-7 year-only\nPID-8 remove when MSH-9.1=ADT\n"
                           "ZPI keep\n",
                           "site.rules", builtin, problem),
             problem.c_str());
    QCOMPARE(rules.list().size(), std::size_t(5));
    QCOMPARE(rules.list()[1].action, DeidAction::YearOnly); // in PID-7's place
    QCOMPARE(rules.list()[1].where, std::string("site.rules:2"));
    const std::string out =
        deidentified("include builtin\nPID-7 year-only\nZPI keep\n",
                     Header + "PID|1||1||DOE||19800512\rZPI|1\rZQQ|2\r", "k1", builtin);
    QCOMPARE(out.substr(Header.size()), std::string("PID|1||1||||1980\rZPI|1\r"));
}

void TestDeidentify::keyFile_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("read");
    QTest::newRow("owner alone") << 0600 << true;
    QTest::newRow("owner read only") << 0400 << true;
    QTest::newRow("group can read") << 0640 << false;
    QTest::newRow("others can read") << 0604 << false;
    QTest::newRow("others can write") << 0602 << false;
}

void TestDeidentify::keyFile()
{
    QFETCH(int, mode);
    QFETCH(bool, read);
    ScratchFolder folder;
    const QString path = folder.file("run.key", "s3cret-Key-bytes\n");
    QVERIFY(QFile::setPermissions(
        path, QFileDevice::Permissions((mode & 0400 ? QFileDevice::ReadOwner : 0)
                                       | (mode & 0200 ? QFileDevice::WriteOwner : 0)
                                       | (mode & 040 ? QFileDevice::ReadGroup : 0)
                                       | (mode & 04 ? QFileDevice::ReadOther : 0)
                                       | (mode & 02 ? QFileDevice::WriteOther : 0))));
    std::string key;
    std::string problem;
    QCOMPARE(readKeyFile(path.toStdString(), key, problem), read);
    if (read) {
        QCOMPARE(key, std::string("s3cret-Key-bytes"));
    } else {
        QVERIFY2(problem.find("can be read by others than its owner") != std::string::npos,
                 problem.c_str());
        QVERIFY(problem.find("s3cret") == std::string::npos);
        QVERIFY(key.empty());
    }
}

void TestDeidentify::randomKeysDiffer()
{
    std::string one;
    std::string two;
    QVERIFY(randomKey(one));
    QVERIFY(randomKey(two));
    QCOMPARE(one.size(), std::size_t(32));
    QVERIFY(one != two);
    const std::string message = patientMessage(1, "00012345", "DOE^JOHN");
    QVERIFY(valueAt(deidentified(PatientRules, message, one), "PID-3.1")
            != valueAt(deidentified(PatientRules, message, two), "PID-3.1"));
}

QTEST_GUILESS_MAIN(TestDeidentify)
#include "tst_deidentify.moc"
