// obrantis-validate as a user runs it: on files in a folder of its own,
// its standard output, standard error and exit status. What each check of
// the standard finds is the library's (tst_validation, tst_profile); here,
// how the program reads, says, counts and ends.

#include "runprogram.h"
#include "scratchfolder.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <memory>

namespace {

const char* const Validate = OBRANTIS_VALIDATE;

// name -> content; a name ending in / is a folder.
using Files = QList<QPair<QString, QByteArray>>;

// Valid by 2.5.1.
const QByteArray Adt =
    "MSH|^~\\&|ADMIT|HOSP|LAB|HOSP|20261216100000||ADT^A01^ADT_A01|ADM1|P|2.5.1\r"
    "EVN|A01|20261216100000\r"
    "PID|1||12345^^^HOSP^MR||DOE^JANE^Q||19800101|F\r"
    "PV1|1|I|W1^101^1\r";
// A date that is none in PID-7, a PID-24 that table 0136 does not hold and
// that is too long, and no PV1.
const QByteArray BadAdt =
    "MSH|^~\\&|ADMIT|HOSP|LAB|HOSP|20261216100500||ADT^A01^ADT_A01|ADM2|P|2.5.1\r"
    "EVN|A01|20261216100500\r"
    "PID|1||67890^^^HOSP^MR||ROE^RICHARD||1975-12-31|M||||||||||||||||maybe\r";
// A result that is no number in OBX[2]-5, and a final one without a value.
const QByteArray Oru = "MSH|^~\\&|LAB|HOSP|EHR|HOSP|20261216110000||ORU^R01^ORU_R01|LAB1|P|2.5.1\r"
                       "PID|1||12345^^^HOSP^MR||DOE^JANE||19800101|F\r"
                       "OBR|1||ORD1|GLU^Glucose panel^L\r"
                       "OBX|1|NM|NA^Sodium^L||140|mmol/L|135-145|N|||F\r"
                       "OBX|2|NM|GLU^Glucose^L||high|mmol/L|3.9-5.5|H|||F\r"
                       "OBX|3|NM|K^Potassium^L||||||||F\r";

QByteArray withVersion(QByteArray message, const QByteArray& version)
{
    return message.replace("|P|2.5.1\r", "|P|" + version + "\r");
}

// The lines of a text, without the last line break.
QList<QByteArray> linesOf(const QByteArray& text)
{
    QList<QByteArray> lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Each finding line up to its code: "a.hl7:2: PID-7: error 102". What a
// finding's text says is the library's to choose.
QList<QByteArray> heads(const QByteArray& out)
{
    static const QRegularExpression head("^(.*?: (error|warning) [0-9]+): ");
    QList<QByteArray> found;
    for (const QByteArray& line : linesOf(out)) {
        const QRegularExpressionMatch match = head.match(QString::fromUtf8(line));
        found << (match.hasMatch() ? match.captured(1).toUtf8() : "no finding: " + line);
    }
    return found;
}

QByteArray lastLine(const QByteArray& text)
{
    const QList<QByteArray> lines = linesOf(text);
    return lines.isEmpty() ? QByteArray() : lines.last();
}

} // namespace

class TestValidate : public QObject {
    Q_OBJECT
private slots:
    void init();
    void findingsInTheOrderFound_data();
    void findingsInTheOrderFound();
    void exitStatusAndCounts_data();
    void exitStatusAndCounts();
    void usageErrors_data();
    void usageErrors();
    void findingsAsJson();
    void summaryMostFrequentFirst();
    void summaryHeaderAndFileRows();
    void badProfileStopsBeforeAnyMessage();
    void doubtfulProfileWarned();
    void checkProfile_data();
    void checkProfile();
    void unreadableFilesAndMessagesAndTheRestRead();
    void versionNoteOncePerFile();
    void batchCounts_data();
    void batchCounts();
    void colourOnlyWhenAsked();

private:
    void write(const Files& files);
    ProgramOutcome validate(const QStringList& arguments, const QByteArray& input = {});

    std::unique_ptr<ScratchFolder> folder;
};

void TestValidate::init()
{
    folder = std::make_unique<ScratchFolder>();
}

void TestValidate::write(const Files& files)
{
    for (const auto& [name, content] : files)
        folder->file(name, content);
}

ProgramOutcome TestValidate::validate(const QStringList& arguments, const QByteArray& input)
{
    return runProgram(Validate, arguments, input,
                      {.workingDirectory = folder->path(), .limitMs = 60000});
}

// Each finding a line, the message's number within its file, in the order
// of the files, of the messages, and within a message as the check found
// them: the standard's, then each profile's in the order given.
void TestValidate::findingsInTheOrderFound_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QList<QByteArray>>("findings");

    const Files three{{"a.hl7", Adt + BadAdt + Oru}};
    QTest::newRow("three messages of a file")
        << three << QStringList{"a.hl7"} << QByteArray()
        << QList<QByteArray>{"a.hl7:2: PID-7: error 102", "a.hl7:2: PID-24: warning 104",
                             "a.hl7:2: PID-24: error 103", "a.hl7:2: PV1: error 100",
                             "a.hl7:3: OBX[2]-5: error 102"};
    QTest::newRow("a folder's files in the order of their names")
        << Files{{"in/b.hl7", Oru}, {"in/a.hl7", Adt + BadAdt}} << QStringList{"in"} << QByteArray()
        << QList<QByteArray>{"in/a.hl7:2: PID-7: error 102", "in/a.hl7:2: PID-24: warning 104",
                             "in/a.hl7:2: PID-24: error 103", "in/a.hl7:2: PV1: error 100",
                             "in/b.hl7:1: OBX[2]-5: error 102"};
    QTest::newRow("profiles after the standard, in the order given")
        << Files{{"o.hl7", Oru},
                 {"site.txt", "# results\nOBX[*]-5 required when OBX[*]-11=F\n"},
                 {"lab.txt", "PID-8 = M\n"}}
        << QStringList{"--profile", "site.txt", "--profile", "lab.txt", "o.hl7"} << QByteArray()
        << QList<QByteArray>{"o.hl7:1: OBX[2]-5: error 102", "o.hl7:1: OBX[3]-5: error 101",
                             "o.hl7:1: PID-8: error 103"};
    QTest::newRow("standard input") << Files{} << QStringList{} << Oru
                                    << QList<QByteArray>{"standard input:1: OBX[2]-5: error 102"};
    QTest::newRow("a Z-segment, allowed unless --strict")
        << Files{{"z.hl7", Adt + "ZPI|1|x\r" + Adt + "ZPI|1|x\r"}}
        << QStringList{"--strict", "z.hl7", "-"} << Adt
        << QList<QByteArray>{"z.hl7:1: ZPI: error 100", "z.hl7:2: ZPI: error 100"};
    QTest::newRow("--hl7-version: the version validated as, whatever MSH-12 says")
        << Files{{"v.hl7", withVersion(BadAdt, "2.9")}}
        << QStringList{"--hl7-version", "2.5.1", "--allow", "PID-7", "v.hl7"} << QByteArray()
        << QList<QByteArray>{"v.hl7:1: PID-24: warning 104", "v.hl7:1: PID-24: error 103",
                             "v.hl7:1: PV1: error 100"};
}

void TestValidate::findingsInTheOrderFound()
{
    QFETCH(Files, files);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(QList<QByteArray>, findings);
    write(files);
    const ProgramOutcome outcome = validate(arguments, input);
    QVERIFY2(outcome.status == 1, outcome.err.constData());
    QCOMPARE(heads(outcome.out), findings);
    // A profile's finding names its line.
    for (const QByteArray& line : linesOf(outcome.out))
        if (line.contains("OBX[3]-5"))
            QVERIFY2(line.endsWith(" (profile site.txt:2)"), line.constData());
    // Talk is on standard error: nothing but the count of the messages.
    QVERIFY2(linesOf(outcome.err).size() == 1, outcome.err.constData());
}

// 0 when every message is valid, warnings but with --warnings-as-errors
// counting none; 1 when one is invalid; 2 on trouble, whatever the
// messages were. The last line on standard error counts the messages.
void TestValidate::exitStatusAndCounts_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("counts");

    const Files warned{{"w.hl7", Adt}, {"w.txt", "PID-8 one-of M,U warning\n"}};
    QTest::newRow("valid") << Files{{"a.hl7", Adt + Adt}} << QStringList{"a.hl7"} << 0
                           << QByteArray("2 messages read: 2 valid, 0 invalid, 0 unreadable");
    QTest::newRow("a warning is valid")
        << warned << QStringList{"--profile", "w.txt", "w.hl7"} << 0
        << QByteArray("1 message read: 1 valid, 0 invalid, 0 unreadable");
    QTest::newRow("a warning with --warnings-as-errors is invalid")
        << warned << QStringList{"--warnings-as-errors", "--profile", "w.txt", "w.hl7"} << 1
        << QByteArray("1 message read: 0 valid, 1 invalid, 0 unreadable");
    QTest::newRow("an error") << Files{{"a.hl7", Adt + BadAdt}} << QStringList{"a.hl7"} << 1
                              << QByteArray("2 messages read: 1 valid, 1 invalid, 0 unreadable");
    QTest::newRow("errors allowed by code and path, the rest warned of")
        << Files{{"a.hl7", BadAdt}}
        << QStringList{"--allow", "102", "--allow", "PV1", "--warn", "PID-24", "a.hl7"} << 0
        << QByteArray("1 message read: 1 valid, 0 invalid, 0 unreadable");
    QTest::newRow("warned of, with --warnings-as-errors")
        << Files{{"a.hl7", BadAdt}}
        << QStringList{"--allow", "102", "--allow", "PV1", "--warn", "103", "--warnings-as-errors",
                       "a.hl7"}
        << 1 << QByteArray("1 message read: 0 valid, 1 invalid, 0 unreadable");
    QTest::newRow("a file that is not HL7, beside a valid one")
        << Files{{"a.hl7", Adt}, {"b.txt", "nothing here\n"}} << QStringList{"a.hl7", "b.txt"} << 2
        << QByteArray("1 message read: 1 valid, 0 invalid, 0 unreadable; 1 file unreadable");
    QTest::newRow("a file that is not there, beside an invalid one")
        << Files{{"a.hl7", BadAdt}} << QStringList{"a.hl7", "gone.hl7"} << 2
        << QByteArray("1 message read: 0 valid, 1 invalid, 0 unreadable; 1 file unreadable");
    QTest::newRow("no file at all: standard input, empty")
        << Files{} << QStringList{} << 2
        << QByteArray("0 messages read: 0 valid, 0 invalid, 0 unreadable; 1 file unreadable");
    QTest::newRow("an empty file and /dev/null, files of no message")
        << Files{{"e.hl7", ""}} << QStringList{"e.hl7", "/dev/null"} << 2
        << QByteArray("0 messages read: 0 valid, 0 invalid, 0 unreadable; 2 files unreadable");
    QTest::newRow("standard input given twice, read once")
        << Files{} << QStringList{"-", "-"} << 2
        << QByteArray("0 messages read: 0 valid, 0 invalid, 0 unreadable; 1 file unreadable");
}

void TestValidate::exitStatusAndCounts()
{
    QFETCH(Files, files);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, counts);
    write(files);
    const ProgramOutcome outcome = validate(arguments);
    QVERIFY2(outcome.status == status, outcome.err.constData());
    QCOMPARE(lastLine(outcome.err), counts);
}

void TestValidate::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("said");
    QTest::newRow("--summary with --json")
        << QStringList{"--summary", "--json", "a.hl7"}
        << QByteArray("--summary prints a table of counts: not with --json");
    QTest::newRow("a version that is none of HL7 v2")
        << QStringList{"--hl7-version", "3.0", "a.hl7"}
        << QByteArray("--hl7-version takes a version of HL7 v2 (2.1 to 2.7.1, or a later one), "
                      "not '3.0'");
    QTest::newRow("--allow neither a code nor a path")
        << QStringList{"--allow", "99x", "a.hl7"} << QByteArray("--allow '99x': ");
    QTest::newRow("--warn a path with a condition")
        << QStringList{"--warn", "OBX[3=NM]-5", "a.hl7"} << QByteArray("--warn 'OBX[3=NM]-5': ");
    QTest::newRow("--check-profile without a profile")
        << QStringList{"--check-profile"}
        << QByteArray("--check-profile checks the profiles given: FILE...");
    QTest::newRow("a profile that is not there")
        << QStringList{"--profile", "gone.txt", "a.hl7"}
        << QByteArray("gone.txt: No such file or directory");
    QTest::newRow("a mistyped option")
        << QStringList{"--sumary", "a.hl7"} << QByteArray("did you mean --summary?");
}

// Said before any message is read: the message file given is read by
// nobody, and no count is said.
void TestValidate::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, said);
    write({{"a.hl7", BadAdt}});
    const ProgramOutcome outcome = validate(arguments);
    QCOMPARE(outcome.status, 2);
    QCOMPARE(outcome.out, QByteArray());
    QVERIFY2(outcome.err.startsWith("obrantis-validate: ") && outcome.err.contains(said),
             outcome.err.constData());
    QVERIFY2(!outcome.err.contains("messages read"), outcome.err.constData());
}

// One object a line, with the keys of each finding: its message's number
// and control ID, and the profile's file and line for a profile's.
void TestValidate::findingsAsJson()
{
    write({{"a.hl7", Adt + withVersion(BadAdt, "2.5.1").replace("|ADM2|", "|A\"2|") + Oru},
           {"site.txt", "\nOBX[*]-5 required when OBX[*]-11=F\n"}});
    const ProgramOutcome outcome = validate({"--json", "--profile", "site.txt", "a.hl7"});
    QVERIFY2(outcome.status == 1, outcome.err.constData());
    const QList<QByteArray> lines = linesOf(outcome.out);
    QCOMPARE(lines.size(), 6);
    QList<QJsonObject> objects;
    for (const QByteArray& line : lines) {
        QJsonParseError error;
        objects << QJsonDocument::fromJson(line, &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, line.constData());
        // Written as Qt's writer writes the same object: keys in the order
        // of their names, escapes as it makes them.
        QCOMPARE(line, QJsonDocument(objects.last()).toJson(QJsonDocument::Compact));
    }
    const QJsonObject& date = objects[0];
    QCOMPARE(date.keys(),
             QStringList({"code", "control_id", "file", "message", "path", "severity", "text"}));
    QCOMPARE(date["code"].toInt(), 102);
    QCOMPARE(date["control_id"].toString(), QString("A\"2"));
    QCOMPARE(date["file"].toString(), QString("a.hl7"));
    QCOMPARE(date["message"].toInt(), 2);
    QCOMPARE(date["path"].toString(), QString("PID-7"));
    QCOMPARE(date["severity"].toString(), QString("error"));
    QVERIFY2(date["text"].toString().contains("1975-12-31"), lines[0].constData());
    QCOMPARE(objects[1]["severity"].toString(), QString("warning"));
    const QJsonObject& profiled = objects[5];
    QCOMPARE(profiled.keys(), QStringList({"code", "control_id", "file", "message", "path",
                                           "profile", "profile_line", "severity", "text"}));
    QCOMPARE(profiled["message"].toInt(), 3);
    QCOMPARE(profiled["control_id"].toString(), QString("LAB1"));
    QCOMPARE(profiled["path"].toString(), QString("OBX[3]-5"));
    QCOMPARE(profiled["code"].toInt(), 101);
    QCOMPARE(profiled["profile"].toString(), QString("site.txt"));
    QCOMPARE(profiled["profile_line"].toInt(), 2);
}

// Counts by code and path over every message of the run, the most
// findings first, a segment's index folded into [*]: findings at OBX-5,
// OBX[2]-5 and OBX[3]-5 are one row, and the first OBX's alone keep its
// path. A row's messages count each message once.
void TestValidate::summaryMostFrequentFirst()
{
    const QByteArray twoBad = QByteArray(Oru).replace("||||||||F\r", "||x||||||F\r");
    const QByteArray firstBad =
        QByteArray(Oru).replace("||high|", "||6.1|").replace("||140|", "||low|");
    write({{"in/a.hl7", twoBad + twoBad + BadAdt},
           {"in/b.hl7", Oru + firstBad + Adt},
           {"first.hl7", firstBad + firstBad}});
    const ProgramOutcome outcome = validate({"--summary", "in"});
    QVERIFY2(outcome.status == 1, outcome.err.constData());
    QCOMPARE(lastLine(outcome.err),
             QByteArray("6 messages read: 1 valid, 5 invalid, 0 unreadable"));
    QList<QByteArray> rows = linesOf(outcome.out);
    QVERIFY2(!rows.isEmpty(), outcome.err.constData());
    QCOMPARE(rows.takeFirst(), QByteArray("findings messages  the first finding"));
    const auto counted = [](const QList<QByteArray>& rows) {
        QList<QByteArray> found;
        for (const QByteArray& row : rows)
            found << row.simplified().split(':').first();
        return found;
    };
    QCOMPARE(counted(rows), QList<QByteArray>({"6 4 OBX[*]-5", "1 1 PV1", "1 1 PID-7", "1 1 PID-24",
                                               "1 1 PID-24"}));
    // The first finding's text is the row's example.
    QVERIFY2(rows[0].contains("OBX[*]-5: error 102: ") && rows[0].endsWith("high"),
             rows[0].constData());
    QVERIFY2(rows[3].contains("PID-24: error 103: "), rows[3].constData());
    QVERIFY2(rows[4].contains("PID-24: warning 104: "), rows[4].constData());

    const QList<QByteArray> first = linesOf(validate({"--summary", "first.hl7"}).out);
    QCOMPARE(counted(first.mid(1)), QList<QByteArray>({"2 2 OBX-5"}));
}

// The columns are named when nothing was found too; a row of a batch's
// count, a finding of the file, counts no message: "-".
void TestValidate::summaryHeaderAndFileRows()
{
    write({{"good.hl7", Adt}, {"b.hl7", "BHS|^~\\&|LAB\r" + QByteArray(Adt) + "BTS|3\r"}});
    const ProgramOutcome clean = validate({"--summary", "good.hl7"});
    QVERIFY2(clean.status == 0, clean.err.constData());
    QCOMPARE(clean.out, QByteArray("findings messages  the first finding\n"));
    const QList<QByteArray> rows = linesOf(validate({"--summary", "b.hl7"}).out);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[1].simplified().split(':').first(), QByteArray("1 - BTS-1"));
}

// A path of a profile that no version has is warned of at the start, and
// the run goes on.
void TestValidate::doubtfulProfileWarned()
{
    write({{"a.hl7", Adt}, {"p.txt", "PDI-3 forbidden\n"}});
    const ProgramOutcome outcome = validate({"--profile", "p.txt", "a.hl7"});
    QVERIFY2(outcome.status == 0, outcome.err.constData());
    QCOMPARE(linesOf(outcome.err),
             QList<QByteArray>({"obrantis-validate: warning: p.txt:1:1: PDI-3: no HL7 version "
                                "defines a segment PDI, and it is no Z-segment",
                                "1 message read: 1 valid, 0 invalid, 0 unreadable"}));
}

// A bad line of any profile stops the run before a message is read: each
// bad line of every profile, its file, line and column, and what was
// expected.
void TestValidate::badProfileStopsBeforeAnyMessage()
{
    write({{"a.hl7", BadAdt},
           {"good.txt", "PID-8 one-of M,F\n"},
           {"bad.txt", "# the lab's\nPV1-2 one-of I,O,E\nOBX[*]-5 requird\nPID-8 one-of\n"},
           {"worse.txt", "PID-3 = \n"}});
    const ProgramOutcome outcome = validate(
        {"--profile", "good.txt", "--profile", "bad.txt", "--profile", "worse.txt", "a.hl7"});
    QCOMPARE(outcome.status, 2);
    QCOMPARE(outcome.out, QByteArray());
    const QList<QByteArray> said = linesOf(outcome.err);
    QCOMPARE(said.size(), 3);
    QVERIFY2(said[0].startsWith("obrantis-validate: bad.txt:3:10: "), outcome.err.constData());
    QVERIFY2(said[1].startsWith("obrantis-validate: bad.txt:4:13: "), outcome.err.constData());
    QVERIFY2(said[2].startsWith("obrantis-validate: worse.txt:1:"), outcome.err.constData());
}

void TestValidate::checkProfile_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err"); // the start of each line said, in order
    QTest::newRow("good") << QStringList{"--check-profile", "good.txt"} << 0
                          << QByteArray("good.txt: good\n") << QByteArray();
    QTest::newRow("bad and good: each said, the status 2")
        << QStringList{"--check-profile", "bad.txt", "good.txt", "gone.txt"} << 2
        << QByteArray("good.txt: good\n")
        << QByteArray("obrantis-validate: bad.txt:2:13: \n"
                      "obrantis-validate: gone.txt: No such file or directory\n");
    QTest::newRow("a misspelt segment and a field past every version's: errors here")
        << QStringList{"--check-profile", "doubtful.txt", "good.txt"} << 2
        << QByteArray("good.txt: good\n")
        << QByteArray("obrantis-validate: doubtful.txt:1:1: PDI-3: no HL7 version defines a "
                      "segment PDI\n"
                      "obrantis-validate: doubtful.txt:2:1: PID-99: no HL7 version gives PID a "
                      "field 99\n");
    QTest::newRow("every bad line of a profile")
        << QStringList{"--check-profile", "bad.txt", "worse.txt"} << 2 << QByteArray()
        << QByteArray("obrantis-validate: bad.txt:2:13: \n"
                      "obrantis-validate: worse.txt:1:7: \n"
                      "obrantis-validate: worse.txt:3:7: \n");
    QTest::newRow("--profile's too, first")
        << QStringList{"--profile", "bad.txt", "--check-profile", "good.txt"} << 2
        << QByteArray("good.txt: good\n") << QByteArray("obrantis-validate: bad.txt:2:13: \n");
}

// No message is read: a.hl7 would have findings.
void TestValidate::checkProfile()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    write({{"a.hl7", BadAdt},
           {"good.txt", "PID-8 one-of M,F\nOBX[*]-5 required when OBX[*]-11=F\n"},
           {"bad.txt", "ZPI forbidden\nPID-8 one-of\n"},
           {"worse.txt", "PID-8 bad\nPID-8 one-of M\nPID-9 bad\n"},
           {"doubtful.txt", "PDI-3 required\nPID-99 required\n"}});
    const ProgramOutcome outcome = validate(arguments);
    QCOMPARE(outcome.status, status);
    QCOMPARE(outcome.out, out);
    const QList<QByteArray> said = linesOf(outcome.err);
    const QList<QByteArray> expected = linesOf(err);
    QCOMPARE(said.size(), expected.size());
    for (int i = 0; i < said.size(); ++i)
        QVERIFY2(said[i].startsWith(expected[i]), outcome.err.constData());
}

// A file that cannot be read, and a message that cannot, are said with
// their file (and number), and the rest is read.
void TestValidate::unreadableFilesAndMessagesAndTheRestRead()
{
    write({{"in/a.hl7", BadAdt},
           {"in/b.hl7", "not a message\n"},
           {"in/c.hl7", Adt + QByteArray(Oru).replace("Sodium", "Sod\x01um") + Oru}});
    const ProgramOutcome outcome = validate({"in", "missing/"});
    QCOMPARE(outcome.status, 2);
    QCOMPARE(heads(outcome.out),
             QList<QByteArray>({"in/a.hl7:1: PID-7: error 102", "in/a.hl7:1: PID-24: warning 104",
                                "in/a.hl7:1: PID-24: error 103", "in/a.hl7:1: PV1: error 100",
                                "in/c.hl7:3: OBX[2]-5: error 102"}));
    QCOMPARE(outcome.err,
             QByteArray("obrantis-validate: in/b.hl7: no message: no segment begins with MSH\n"
                        "obrantis-validate: in/c.hl7: message 2: holds bytes that are not text "
                        "(0x01 at byte 165)\n"
                        "obrantis-validate: missing/: No such file or directory\n"
                        "4 messages read: 1 valid, 2 invalid, 1 unreadable; 2 files unreadable\n"));
}

// A version the definitions do not hold is validated as the nearest
// before it, and said once a file.
void TestValidate::versionNoteOncePerFile()
{
    const QByteArray later = withVersion(Adt, "2.8");
    write({{"a.hl7", later + later + Adt}, {"b.hl7", later}});
    const ProgramOutcome outcome = validate({"a.hl7", "b.hl7"});
    QVERIFY2(outcome.status == 0, outcome.err.constData());
    QCOMPARE(outcome.out, QByteArray());
    const QList<QByteArray> said = linesOf(outcome.err);
    QCOMPARE(said.size(), 3);
    QVERIFY2(said[0].startsWith("obrantis-validate: a.hl7: ") && said[0].contains("2.8")
                 && said[0].contains("2.7.1"),
             outcome.err.constData());
    QCOMPARE(said[1], QByteArray(said[0]).replace("a.hl7", "b.hl7"));
    QCOMPARE(said[2], QByteArray("4 messages read: 4 valid, 0 invalid, 0 unreadable"));
}

// BTS-1 counts the messages of its batch, FTS-1 the batches of its file:
// a count that does not add up is the file's finding, of no message, and
// the status is 1 though every message is valid.
void TestValidate::batchCounts_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("status");
    QTest::addColumn<QList<QByteArray>>("findings");
    const QByteArray two = Adt + Adt;
    QTest::newRow("counts that add up") << "FHS|^~\\&|LAB\rBHS|^~\\&|LAB\r" + two
                                               + "BTS|2\rBHS|^~\\&|LAB\r" + Adt + "BTS|1\rFTS|2\r"
                                        << 0 << QList<QByteArray>{};
    QTest::newRow("BTS-1 one too many") << "FHS|^~\\&|LAB\rBHS|^~\\&|LAB\r" + two + "BTS|3\rFTS|1\r"
                                        << 1 << QList<QByteArray>{"b.hl7: BTS-1: error 100"};
    QTest::newRow("the second batch's BTS-1, and FTS-1, wrong; an unreadable message counted")
        << "FHS|^~\\&|LAB\rBHS|^~\\&|LAB\r" + Adt + "BTS|1\rBHS|^~\\&|LAB\r" + Adt
               + "MSH|^~\\&|\x01\r" + "BTS|1\rFTS|3\r"
        << 2 << QList<QByteArray>{"b.hl7: BTS[2]-1: error 100", "b.hl7: FTS-1: error 100"};
}

void TestValidate::batchCounts()
{
    QFETCH(QByteArray, file);
    QFETCH(int, status);
    QFETCH(QList<QByteArray>, findings);
    write({{"b.hl7", file}});
    const ProgramOutcome outcome = validate({"b.hl7"});
    QVERIFY2(outcome.status == status, outcome.err.constData());
    QCOMPARE(heads(outcome.out), findings);
    QVERIFY2(lastLine(outcome.err).contains(" 0 invalid, "), outcome.err.constData());
    // In JSON, of no message.
    if (!findings.isEmpty()) {
        const QJsonObject first =
            QJsonDocument::fromJson(linesOf(validate({"--json", "b.hl7"}).out).value(0)).object();
        QVERIFY(first["message"].isNull() && first["control_id"].isNull());
        QCOMPARE(first["file"].toString(), QString("b.hl7"));
    }
}

void TestValidate::colourOnlyWhenAsked()
{
    write({{"a.hl7", BadAdt}});
    const QByteArray coloured = validate({"--color", "always", "a.hl7"}).out;
    QVERIFY2(coloured.startsWith("\x1b[1ma.hl7:1:\x1b[0m PID-7: \x1b[1;31merror 102\x1b[0m: "),
             coloured.constData());
    QVERIFY2(coloured.contains("\x1b[1;35mwarning 104\x1b[0m: "), coloured.constData());
    // Standard output here is a pipe: auto means none.
    QVERIFY(!validate({"a.hl7"}).out.contains('\x1b'));
}

QTEST_GUILESS_MAIN(TestValidate)
#include "tst_validate.moc"
