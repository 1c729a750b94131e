// obrantis-edit as a user runs it: on files in a folder of its own, its
// standard output, standard error, exit status and the files it writes.
// Where a value goes in a message is the HL7 library's (tst_hl7message);
// here, that each edit changes what it names and nothing else, byte for
// byte, over the files users have.

#include "definitions.h"
#include "deidkey.h"
#include "message.h"
#include "runprogram.h"
#include "scratchfolder.h"
#include "validation.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

const char* const Edit = OBRANTIS_EDIT;

// Valid by 2.5.1.
const QByteArray Adt =
    "MSH|^~\\&|ADMIT|HOSP|LAB|HOSP|20261216100000||ADT^A01^ADT_A01|ADM1|P|2.5.1\r"
    "EVN|A01|20261216100000\r"
    "PID|1||12345^^^HOSP^MR~777^^^OTHER^PI||DOE^JANE^Q||19800101|F\r"
    "NK1|1|DOE^JOHN|SPO\r"
    "NK1|2|DOE^ANN|DAU\r"
    "PV1|1|I|W1^101^1\r";

QByteArray lf(QByteArray message)
{
    return message.replace('\r', '\n');
}

QByteArray crlf(QByteArray message)
{
    return message.replace("\r", "\r\n");
}

// The message's segments after the first one of name, in place of it.
QByteArray replaced(QByteArray message, const QByteArray& from, const QByteArray& to)
{
    if (!message.contains(from))
        qFatal("no %s in the fixture", from.constData());
    return message.replace(from, to);
}

// A patient whose family name (5 characters) is also the next of kin's.
const QByteArray Family =
    "MSH|^~\\&|ADMIT|HOSP|LAB|HOSP|20261216100000||ADT^A01^ADT_A01|ADM2|P|2.5.1\r"
    "PID|1||48213^^^HOSP^MR||SMITH^JANE||19800101|F\r"
    "NK1|1|SMITH^JOHN|SPO\r"
    "NTE|1||Seen with JANE SMITH\r";

// A key file of the mode, in folder; its bytes are those of key.
QString keyFile(ScratchFolder& folder, const QString& name, const QByteArray& key,
                QFile::Permissions mode)
{
    const QString path = folder.file(name, key + "\n");
    if (!QFile::setPermissions(path, mode))
        qFatal("cannot set the mode of %s", qPrintable(path));
    return path;
}

constexpr QFile::Permissions OwnerOnly = QFile::ReadOwner | QFile::WriteOwner;
const QByteArray Key = "k3y-N0t-T0-B3-Sh0wn";

} // namespace

class TestEdit : public QObject {
    Q_OBJECT
private slots:
    void edits_data();
    void edits();
    void whereLeavesOthersAsTheyStand();
    void batchCountsWhatStays();
    void mapAndMapStrict();
    void outFolderMirrorsAndNeverOverwrites();
    void inPlaceReplacesTheFile();
    void badInputIsSaidAndOthersGoOn();
    void refusedEdits_data();
    void refusedEdits();
    void validStaysValid();
    void keyFileOthersCanRead_data();
    void keyFileOthersCanRead();
    void printRulesIsTheBuiltInFile();
    void verifyFailsWhereAnOriginalStays();
    void reportCountsWithoutValues();
    void sameKeySameOutput();
    void dateShiftMaxBoundsTheShift();
    void noKeyIsSaidFirst();
};

void TestEdit::edits_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray markedTest = replaced(Adt, "|ADM1|P|", "|ADM1|T|");
    QTest::newRow("set a field, CR file") << QStringList{"--set", "MSH-11=T"} << Adt << markedTest;
    QTest::newRow("set a field, LF file")
        << QStringList{"--set=MSH-11=T"} << lf(Adt) << lf(markedTest);
    QTest::newRow("set a field, CR LF file")
        << QStringList{"--set", "MSH-11=T"} << crlf(Adt) << crlf(markedTest);
    QTest::newRow("value escaped with the message's separators")
        << QStringList{"--set", "PID-5.2=A|B^C&D~E\\F"} << Adt
        << replaced(Adt, "DOE^JANE^Q", "DOE^A\\F\\B\\S\\C\\T\\D\\R\\E\\E\\F^Q");
    {
        const QByteArray odd = "MSH#$%!@#A#B#C#D#20260101##ADT$A01#1#P#2.5.1\r"
                               "PID#1##12$$$H%34$$$X##ROE$!T!AMY\r";
        QTest::newRow("odd separators: escapes and other fields kept")
            << QStringList{"--set", "PID-5.1=a#b$$c"} << odd
            << replaced(odd, "ROE$!T!AMY", "a!F!b!S!c$!T!AMY");
        QTest::newRow("odd separators: every repetition")
            << QStringList{"--set", "PID-3[*].4=Z"} << odd
            << replaced(odd, "12$$$H%34$$$X", "12$$$Z%34$$$Z");
    }
    QTest::newRow("every segment of a name")
        << QStringList{"--set", "NK1[*]-2.1=ROE"} << Adt
        << replaced(replaced(Adt, "NK1|1|DOE^JOHN", "NK1|1|ROE^JOHN"), "NK1|2|DOE^ANN",
                    "NK1|2|ROE^ANN");
    QTest::newRow("the repetitions a condition chooses")
        << QStringList{"--set", "PID-3[5=PI].1=999"} << Adt
        << replaced(Adt, "777^^^OTHER^PI", "999^^^OTHER^PI");
    QTest::newRow("missing fields and components added")
        << QStringList{"--set", "PV1-19.2=V"} << Adt
        << replaced(Adt, "PV1|1|I|W1^101^1\r", "PV1|1|I|W1^101^1||||||||||||||||^V\r");
    QTest::newRow("clear: a present value emptied")
        << QStringList{"--clear", "PID-5"} << Adt << replaced(Adt, "DOE^JANE^Q", "");
    QTest::newRow("clear: an absent value stays absent")
        << QStringList{"--clear", "PID-30", "--clear", "PID-3[*].9"} << Adt << Adt;
    QTest::newRow("clear: an empty value stays as it is")
        << QStringList{"--clear", "PID-2"} << Adt << Adt;
    QTest::newRow("delete a glob, MSH never")
        << QStringList{"--delete", "N*", "--delete", "M*"} << Adt
        << replaced(Adt, "NK1|1|DOE^JOHN|SPO\rNK1|2|DOE^ANN|DAU\r", "");
    QTest::newRow("delete Z-segments, CR LF file")
        << QStringList{"--delete", "Z*"} << crlf(Adt + "ZAB|1\rZCD|2\r") << crlf(Adt);
    QTest::newRow("edits in the order given")
        << QStringList{"--set", "PID-19=A", "--set", "PID-20=${PID-19}", "--clear", "PID-19"} << Adt
        << replaced(Adt, "|19800101|F\r", "|19800101|F||||||||||||A\r");
    QTest::newRow("template slots: seq and a path")
        << QStringList{"--set", "MSH-10=${seq}-${PID-5.2}-$$"} << Adt + Adt
        << replaced(Adt, "|ADM1|", "|1-JANE-$|") + replaced(Adt, "|ADM1|", "|2-JANE-$|");
    {
        const QByteArray batch = "FHS|^~\\&|A\rBHS|^~\\&|A\r" + Adt + Adt + "BTS|2\rFTS|1\r";
        QTest::newRow("batch envelopes kept, LF file")
            << QStringList{"--set", "MSH-11=T"} << lf(batch)
            << lf("FHS|^~\\&|A\rBHS|^~\\&|A\r" + markedTest + markedTest + "BTS|2\rFTS|1\r");
    }
    QTest::newRow("stray lines kept as they stand")
        << QStringList{"--set", "MSH-11=T"} << Adt + "  a note\r" << markedTest + "  a note\r";
}

void TestEdit::edits()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    ScratchFolder folder;
    const ProgramOutcome run = runProgram(Edit, arguments << folder.file(input));
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, expected);
}

void TestEdit::whereLeavesOthersAsTheyStand()
{
    const QByteArray other = replaced(Adt, "|ADT^A01^ADT_A01|", "|ADT^A08^ADT_A01|");
    ScratchFolder folder;
    const QString file = folder.file(Adt + other);
    const QStringList edit{"--where", "MSH-9.2=A08", "--set", "PID-5.1=X"};
    const QByteArray changed = replaced(other, "DOE^JANE", "X^JANE");
    ProgramOutcome run = runProgram(Edit, QStringList(edit) << file);
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, Adt + changed);
    run = runProgram(Edit, QStringList(edit) << "--only-matching" << file);
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, changed);
}

void TestEdit::batchCountsWhatStays()
{
    const QByteArray other = replaced(Adt, "|ADT^A01^ADT_A01|", "|ADT^A08^ADT_A01|");
    const QByteArray input = "FHS|^~\\&|A\rBHS|^~\\&|A\r" + Adt + other + other
                             + "BTS|3|note\rBHS|^~\\&|B\r" + other + "BTS|1\rFTS|2\r";
    ScratchFolder folder;
    const ProgramOutcome run =
        runProgram(Edit, {"--where", "MSH-9.2=A08", "--only-matching", folder.file(crlf(input))});
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, crlf("FHS|^~\\&|A\rBHS|^~\\&|A\r" + other + other
                           + "BTS|2|note\rBHS|^~\\&|B\r" + other + "BTS|1\rFTS|2\r"));
}

void TestEdit::mapAndMapStrict()
{
    ScratchFolder folder;
    const QString map = folder.file("codes.csv", "from,to\nHOSP,CLINIC\n\"A&B\",\"C,D\"\n");
    const QByteArray second = replaced(Adt, "^^^HOSP^MR", "^^^A\\T\\B^MR");
    const QByteArray third = replaced(Adt, "^^^HOSP^MR", "^^^ELSE^MR");
    const QString file = folder.file(Adt + second + third);
    const QStringList mapped{"--map", "PID-3[*].4=" + map, "--map", "MSH-4=" + map};
    ProgramOutcome run = runProgram(Edit, QStringList(mapped) << file);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.status, 0);
    const QByteArray first =
        replaced(replaced(Adt, "^^^HOSP^MR", "^^^CLINIC^MR"), "|ADMIT|HOSP|", "|ADMIT|CLINIC|");
    const QByteArray clinic = "|ADMIT|CLINIC|";
    QCOMPARE(run.out,
             first + replaced(second, "^^^A\\T\\B^MR", "^^^C,D^MR").replace("|ADMIT|HOSP|", clinic)
                 + replaced(third, "|ADMIT|HOSP|", clinic));
    // Strict: the third message's ELSE and OTHER are in no row.
    run = runProgram(Edit, QStringList(mapped) << "--map-strict" << file);
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains(": message 1: PID-3[*].4: 'OTHER' is not in "), run.err);
    QVERIFY2(run.err.contains(": message 3: PID-3[*].4: 'ELSE' is not in "), run.err);
    QCOMPARE(run.out, QByteArray());
}

void TestEdit::outFolderMirrorsAndNeverOverwrites()
{
    ScratchFolder folder;
    const QString one = folder.file("in/a.hl7", Adt);
    folder.file("in/b.hl7", lf(Adt));
    const QString single = folder.file("c.hl7", crlf(Adt));
    ProgramOutcome run = runProgram(
        Edit, {"--set", "MSH-11=T", "--out", folder.path("out"), folder.path("in") + "/", single});
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, QByteArray());
    const QByteArray marked = replaced(Adt, "|ADM1|P|", "|ADM1|T|");
    const auto read = [&](const QString& name) {
        QFile f(folder.path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("none");
    };
    QCOMPARE(read("out/in/a.hl7"), marked);
    QCOMPARE(read("out/in/b.hl7"), lf(marked));
    QCOMPARE(read("out/c.hl7"), crlf(marked));
    // An --out that is the input's own folder.
    run = runProgram(Edit, {"--set", "MSH-11=T", "--out", folder.path(), single});
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains("c.hl7: an input"), run.err);
    QCOMPARE(read("c.hl7"), crlf(Adt));
    QCOMPARE(read("in/a.hl7"), Adt);
    QCOMPARE(QDir(folder.path("out")).entryList(QDir::Files | QDir::Hidden).size(), 1);
    (void)one;
}

void TestEdit::inPlaceReplacesTheFile()
{
    ScratchFolder folder;
    const QString file = folder.file("a.hl7", lf(Adt));
    const ProgramOutcome run = runProgram(Edit, {"--in-place", "--set", "MSH-11=T", file});
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, QByteArray());
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), lf(replaced(Adt, "|ADM1|P|", "|ADM1|T|")));
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"a.hl7"});
    // A message an edit fails in is not lost: the file stays as it was.
    const QString map = folder.file("codes.csv", "from,to\nELSE,X\n");
    const QString other = folder.file("b.hl7", Adt);
    const ProgramOutcome failed =
        runProgram(Edit, {"--in-place", "--map-strict", "--map", "MSH-4=" + map, other});
    QCOMPARE(failed.status, 2);
    QVERIFY2(failed.err.contains("b.hl7: message 1: MSH-4: 'HOSP' is not in"), failed.err);
    QFile b(other);
    QVERIFY(b.open(QIODevice::ReadOnly));
    QCOMPARE(b.readAll(), Adt);
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"a.hl7", "b.hl7", "codes.csv"}));
}

void TestEdit::badInputIsSaidAndOthersGoOn()
{
    ScratchFolder folder;
    const QString text = folder.file("notes.txt", "no message here\n");
    const QString good = folder.file("good.hl7", Adt);
    const ProgramOutcome run =
        runProgram(Edit, {"--set", "MSH-11=T", text, folder.path("missing.hl7"), good});
    QCOMPARE(run.status, 2);
    QCOMPARE(run.out, replaced(Adt, "|ADM1|P|", "|ADM1|T|"));
    QVERIFY2(run.err.contains("notes.txt: no message"), run.err);
    QVERIFY2(run.err.contains("missing.hl7: "), run.err);
}

void TestEdit::refusedEdits_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("said");
    QTest::newRow("set without a value")
        << QStringList{"--set", "PID-5"} << QByteArray("PATH=VALUE");
    QTest::newRow("set a bad path")
        << QStringList{"--set", "PID-x=1"} << QByteArray("--set 'PID-x=1'");
    QTest::newRow("set a slot of no name")
        << QStringList{"--set", "PID-5=a${nope}"} << QByteArray("column 2");
    QTest::newRow("set the separators")
        << QStringList{"--set", "MSH-2=#"} << QByteArray("MSH-1 and MSH-2");
    QTest::newRow("delete no segment name")
        << QStringList{"--delete", "pid"} << QByteArray("--delete");
    QTest::newRow("map no file") << QStringList{"--map", "PID-3=/no/such.csv"}
                                 << QByteArray("/no/such.csv");
    QTest::newRow("only-matching without where")
        << QStringList{"--only-matching", "--set", "MSH-11=T"} << QByteArray("--where");
    QTest::newRow("in-place standard input")
        << QStringList{"--in-place", "--set", "MSH-11=T", "-"} << QByteArray("standard input");
    QTest::newRow("verify without rules")
        << QStringList{"--verify", "-"} << QByteArray("--verify is an option of --deidentify");
    QTest::newRow("built-in and own rules")
        << QStringList{"--deidentify", "--rules", "/no/such.rules", "-"} << QByteArray("give one");
    QTest::newRow("own rules not read")
        << QStringList{"--rules", "/no/such.rules", "-"} << QByteArray("/no/such.rules");
    QTest::newRow("no shift") << QStringList{"--deidentify", "--date-shift-max", "0", "-"}
                              << QByteArray("--date-shift-max");
}

void TestEdit::refusedEdits()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, said);
    const ProgramOutcome run = runProgram(Edit, arguments, Adt);
    QCOMPARE(run.status, 2);
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.err.contains(said), run.err);
}

void TestEdit::validStaysValid()
{
    const Validator validator(Definitions::builtIn(), {});
    const auto errors = [&](const QByteArray& message) {
        std::string problem;
        const std::string bytes = message.toStdString();
        const std::optional<MessageView> view = MessageView::read(bytes, problem);
        if (!view)
            return -1;
        std::vector<Finding> found;
        validator.check(*view, nullptr, found);
        return int(std::count_if(found.begin(), found.end(), [](const Finding& finding) {
            return finding.severity == Finding::Severity::Error;
        }));
    };
    QCOMPARE(errors(Adt), 0);
    const ProgramOutcome run = runProgram(
        Edit,
        {"--set", "MSH-11=T", "--set", "PID-5.1=O'BRIEN|SMITH^JR", "--set", "PID-3[*].1=${seq}42",
         "--set", "NK1[*]-2.2=A&B", "--set", "PV1-19=V${seq}", "--delete", "NK1", "-"},
        Adt);
    QCOMPARE(run.status, 0);
    QVERIFY(run.out != Adt);
    QCOMPARE(errors(run.out), 0);
}

void TestEdit::keyFileOthersCanRead_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("others read") << int(OwnerOnly | QFile::ReadOther);
    QTest::newRow("group reads") << int(OwnerOnly | QFile::ReadGroup);
    QTest::newRow("group writes") << int(OwnerOnly | QFile::WriteGroup);
}

// Refused before a message is read, and not a byte of the key shown.
void TestEdit::keyFileOthersCanRead()
{
    QFETCH(int, mode);
    ScratchFolder folder;
    const QString key = keyFile(folder, "key", Key, QFile::Permissions(mode));
    const ProgramOutcome run = runProgram(Edit, {"--deidentify", "--key-file", key, "-"}, Adt);
    QCOMPARE(run.status, 2);
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.err.contains("can be read by others"), run.err);
    for (const QByteArray& part : Key.split('-'))
        QVERIFY2(!run.err.contains(part), run.err);
    // The same file of the owner alone is taken.
    QVERIFY(QFile::setPermissions(key, OwnerOnly));
    const ProgramOutcome taken = runProgram(Edit, {"--deidentify", "--key-file", key, "-"}, Adt);
    QCOMPARE(taken.err, QByteArray());
    QCOMPARE(taken.status, 0);
    QVERIFY(!taken.out.contains(Key));
}

void TestEdit::printRulesIsTheBuiltInFile()
{
    QFile rules(QStringLiteral(OBRANTIS_RULES));
    QVERIFY(rules.open(QIODevice::ReadOnly));
    const ProgramOutcome run = runProgram(Edit, {"--print-rules"});
    QCOMPARE(run.status, 0);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.out, rules.readAll());
    // What it prints is a rules file the program reads.
    ScratchFolder folder;
    const QString file = folder.file("site.rules", run.out);
    const ProgramOutcome applied = runProgram(Edit, {"--rules", file, "--verify", "-"}, Family);
    QCOMPARE(applied.status, 0);
    QVERIFY2(!applied.out.contains("SMITH"), applied.out);
}

// A rules file that keeps the next of kin's name keeps the patient's family
// name: the message is left out, its path said, never the value.
void TestEdit::verifyFailsWhereAnOriginalStays()
{
    ScratchFolder folder;
    const QString key = keyFile(folder, "key", Key, OwnerOnly);
    const QString keeps =
        folder.file("keeps.rules", "PID-5.1 surrogate family-name\nNK1[*]-2 keep\n");
    const ProgramOutcome run =
        runProgram(Edit, {"--rules", keeps, "--key-file", key, "--verify", "-"}, Family);
    QCOMPARE(run.status, 1);
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.err.contains("message 1: --verify") && run.err.contains("PID-5.1"), run.err);
    QVERIFY2(!run.err.contains("SMITH"), run.err);
    // Without --verify the same message is written as the rules leave it.
    const ProgramOutcome unchecked =
        runProgram(Edit, {"--rules", keeps, "--key-file", key, "-"}, Family);
    QCOMPARE(unchecked.status, 0);
    QVERIFY(unchecked.out.contains("NK1|1|SMITH^JOHN|"));
    // The built-in rules, after a --set that adds a Z-segment: it goes too.
    const ProgramOutcome builtIn = runProgram(
        Edit, {"--set", "ZPI-1=${PID-5.1}", "--deidentify", "--key-file", key, "--verify", "-"},
        Family);
    QCOMPARE(builtIn.err, QByteArray());
    QCOMPARE(builtIn.status, 0);
    QVERIFY2(!builtIn.out.contains("SMITH") && !builtIn.out.contains("ZPI"), builtIn.out);
}

void TestEdit::reportCountsWithoutValues()
{
    ScratchFolder folder;
    const QString key = keyFile(folder, "key", Key, OwnerOnly);
    const QString report = folder.path("report.json");
    const ProgramOutcome run = runProgram(
        Edit, {"--deidentify", "--key-file", key, "--report", report, "-"}, Family + Family);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.status, 0);
    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    const QJsonObject json = QJsonDocument::fromJson(text).object();
    QCOMPARE(json.keys(), (QStringList{"freeText", "messages", "paths"}));
    QCOMPARE(json["messages"].toInt(), 2);
    QCOMPARE(json["freeText"].toInt(), 4); // JANE and SMITH in each NTE
    const QJsonObject family = json["paths"]["PID-5[*].1"].toObject();
    QCOMPARE(family.keys(), (QStringList{"removed", "replaced", "shifted"}));
    QCOMPARE(family["replaced"].toInt(), 2);
    QCOMPARE(json["paths"]["MSH-7"]["shifted"].toInt(), 2);
    for (const char* original : {"SMITH", "JANE", "48213", "19800101"})
        QVERIFY2(!text.contains(original), text);
}

// The same key gives the same values run after run; another key others.
void TestEdit::sameKeySameOutput()
{
    ScratchFolder folder;
    const QString key = keyFile(folder, "key", Key, OwnerOnly);
    const QString other = keyFile(folder, "other", "another key", OwnerOnly);
    const QStringList arguments{"--deidentify", "--key-file", key, "-"};
    const ProgramOutcome first = runProgram(Edit, arguments, Family + Adt);
    const ProgramOutcome second = runProgram(Edit, arguments, Family + Adt);
    QCOMPARE(first.status, 0);
    QVERIFY(!first.out.contains("SMITH") && first.out.size() > 100);
    QCOMPARE(second.out, first.out);
    const ProgramOutcome third =
        runProgram(Edit, {"--deidentify", "--key-file", other, "-"}, Family + Adt);
    QCOMPARE(third.status, 0);
    QVERIFY(third.out != first.out);
}

// A shift of at most one day, never none: the day before or after.
void TestEdit::dateShiftMaxBoundsTheShift()
{
    ScratchFolder folder;
    const QString key = keyFile(folder, "key", Key, OwnerOnly);
    const ProgramOutcome run =
        runProgram(Edit, {"--deidentify", "--key-file", key, "--date-shift-max", "1", "-"}, Family);
    QCOMPARE(run.status, 0);
    QVERIFY2(run.out.contains("|20261215100000||ADT^A01")
                 || run.out.contains("|20261217100000||ADT^A01"),
             run.out);
}

void TestEdit::noKeyIsSaidFirst()
{
    const ProgramOutcome run = runProgram(Edit, {"--deidentify", "-"}, Family);
    QCOMPARE(run.status, 0);
    QCOMPARE(run.err, "obrantis-edit: " + QByteArray(RandomKeyNotice) + "\n");
    QVERIFY(!run.out.contains("SMITH"));
    // Said first, before what the run finds.
    const ProgramOutcome bad = runProgram(Edit, {"--deidentify", "-"}, "no message\n");
    QVERIFY2(bad.err.startsWith("obrantis-edit: " + QByteArray(RandomKeyNotice) + "\n"), bad.err);
    QCOMPARE(bad.status, 2);
}

QTEST_GUILESS_MAIN(TestEdit)
#include "tst_edit.moc"
