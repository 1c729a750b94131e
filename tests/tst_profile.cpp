// A site's profile and a run's tolerance, without a program: the findings
// of good profiles over small messages (where, which code, how bad, which
// line), their texts, the bad lines refused with FILE:LINE:COLUMN and what
// was expected, the tables a profile gives, what --allow and --warn let
// pass, and a passing message checked without an allocation.
//
// The counts of allocations are those of this program's operator new.

#include "charset.h"
#include "finding.h"
#include "message.h"
#include "profile.h"

#include <QTest>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> allocations{0};

} // namespace

void* operator new(std::size_t size)
{
    ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

// Results whose second OBX, final, has no OBX-5, and whose third,
// preliminary, has none either; a patient with a hospital's MR identifier
// and a social security number.
const std::string Results = "MSH|^~\\&|LAB|HOSP|||20260101||ORU^R01|M1|P|2.5.1\r"
                            "PID|1||12345^^^HOSP^MR~999^^^SSA^SS|\"\"|DOE^JANE|^^|19800101|U\r"
                            "PV1|1|X\r"
                            "OBR|1\r"
                            "OBX|1|NM|NA^Sodium||140||||||F\r"
                            "OBX|2|NM|K^Potassium||||||||F\r"
                            "OBX|3|ST|NOTE^Note||||||||P\r";

// Each finding as "PATH CODE SEVERITY FILE:LINE".
QStringList described(const std::vector<Finding>& found)
{
    QStringList out;
    for (const Finding& finding : found)
        out << QString::fromStdString(finding.place.path() + " " + std::to_string(finding.code)
                                      + " " + severityName(finding.severity) + " "
                                      + finding.profileFile + ":"
                                      + std::to_string(finding.profileLine));
    return out;
}

// The findings of a profile over a message, or the problem as one line.
std::vector<Finding> check(const std::string& profileText, const std::string& message,
                           std::string& problem, const Utf8Converter* converter = nullptr)
{
    std::vector<Finding> found;
    const std::optional<Profile> profile = Profile::parse(profileText, "site.txt", problem);
    const std::optional<MessageView> view = MessageView::read(message, problem);
    if (profile && view)
        profile->check(*view, converter, found);
    return found;
}

Finding findingAt(const char* segment, int occurrence, int field, int repetition, int code)
{
    Finding finding;
    finding.place = {segment, occurrence, field, repetition, repetition > 1 ? 1 : 0, 0};
    finding.code = code;
    finding.text = "found";
    return finding;
}

} // namespace

class TestProfile : public QObject {
    Q_OBJECT
private slots:
    void findings_data();
    void findings();
    void findingTexts_data();
    void findingTexts();
    void valuesComparedInUtf8();
    void badLines_data();
    void badLines();
    void everyBadLine();
    void doubtfulPaths_data();
    void doubtfulPaths();
    void tablesOfLaterProfilesReplaceEarlierOnes();
    void placesWrittenAsInspectWritesPaths_data();
    void placesWrittenAsInspectWritesPaths();
    void tolerance_data();
    void tolerance();
    void badTolerance_data();
    void badTolerance();
    void aPassingMessageIsCheckedWithoutAllocating();
};

void TestProfile::findings_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<std::string>("message");
    QTest::addColumn<QStringList>("expected");
    const std::string results = Results;
    const auto row = [&](const char* name, const char* profile, QStringList expected) {
        QTest::newRow(name) << profile << results << expected;
    };
    row("= holds", "PID-3.5 = MR", {});
    row("= of another repetition", "PID-3[2].5 = MR", {"PID-3[2].5 103 error site.txt:1"});
    row("= touching the path", "PID-8=X", {"PID-8 103 error site.txt:1"});
    row("one-of", "PID-8 one-of M,F", {"PID-8 103 error site.txt:1"});
    row("one-of with a quoted value", "PV1-2 one-of \"X\",Y", {});
    row("matches, a warning", "PID-7 matches ^[0-9]{6}$ warning", {"PID-7 102 warning site.txt:1"});
    row("max-length", "PID-5.1 max-length 2", {"PID-5.1 104 error site.txt:1"});
    row("a trailing comment", "PID-8 one-of M,F  # the sexes we send",
        {"PID-8 103 error site.txt:1"});
    row("words in any case", "PID-8 One-Of M,F WHEN PV1-2=X Warning",
        {"PID-8 103 warning site.txt:1"});
    row("lines in order, comments and blanks counted",
        "# site rules\n\nPID-8 one-of M\r\nZPI required",
        {"PID-8 103 error site.txt:3", "ZPI 100 error site.txt:4"});

    // What is there: the null is, separators alone are not; the value
    // checks look only at values that are there.
    row("required, a value", "PID-5 required", {});
    row("required, the null is there", "PID-4 required", {});
    row("required, separators alone are not there", "PID-6 required",
        {"PID-6 101 error site.txt:1"});
    row("forbidden, the null is there", "PID-4 forbidden", {"PID-4 102 error site.txt:1"});
    row("forbidden, an empty field", "PID-2 forbidden", {});
    row("value checks pass an empty, null or absent value",
        "PID-2 = A\nPID-4 one-of A\nPID-6 matches ^A$\nPID-30 max-length 1", {});
    row("a numbered segment that is absent", "NTE-3 required", {"NTE-3 101 error site.txt:1"});
    row("each of no segment: nothing required", "NTE[*]-3 required", {});

    // Segments.
    row("a segment required", "PV1 required\nZPI required", {"ZPI 100 error site.txt:2"});
    row("a segment forbidden", "OBR forbidden\nZPI forbidden", {"OBR 100 error site.txt:1"});
    row("one segment at least of a condition", "OBX[3.1=K] required\nOBX[3.1=CL] required",
        {"OBX 100 error site.txt:2"});
    row("each segment of a condition forbidden", "OBX[2=NM] forbidden",
        {"OBX 100 error site.txt:1", "OBX[2] 100 error site.txt:1"});

    // Paths of several values, and when.
    row("each OBX", "OBX[*]-5 required",
        {"OBX[2]-5 101 error site.txt:1", "OBX[3]-5 101 error site.txt:1"});
    row("each OBX whose own OBX-11 is F", "OBX[*]-5 required when OBX[*]-11=F",
        {"OBX[2]-5 101 error site.txt:1"});
    row("each OBX whose own OBX-11 is not F", "OBX[*]-5 required when OBX[*]-11!=F",
        {"OBX[3]-5 101 error site.txt:1"});
    row("each OBX, by a condition in the condition's bracket",
        "OBX[*]-5 required when OBX[2=ST]-11=P", {"OBX[3]-5 101 error site.txt:1"});
    row("each OBX chosen by the path's bracket", "OBX[2=ST]-5 required",
        {"OBX[3]-5 101 error site.txt:1"});
    row("a condition on another segment is of the whole message",
        "OBX[*]-5 required when PV1-2=X,MSH-9.1=ORU",
        {"OBX[2]-5 101 error site.txt:1", "OBX[3]-5 101 error site.txt:1"});
    row("a condition of the whole message that fails", "OBX[*]-5 required when PV1-2=I", {});
    row("one numbered segment, a condition of any segment", "OBX[2]-5 required when OBX[*]-11=P",
        {"OBX[2]-5 101 error site.txt:1"});
    row("each repetition by its own fourth component", "PID-3[*].5 = SS when PID-3[*].4=SSA", {});
    row("each repetition, one that fails", "PID-3[*].5 = MR when PID-3[*].4=SSA",
        {"PID-3[2].5 103 error site.txt:1"});
    row("one repetition at least", "PID-3[5=MR] required\nPID-3[5=PI] required",
        {"PID-3 101 error site.txt:2"});
    row("one repetition at least, in each OBX whose OBX-11 is F",
        "OBX[*]-5[*] required when OBX[*]-11=F", {"OBX[2]-5 101 error site.txt:1"});
    row("each segment forbidden by its own value", "OBX[*] forbidden when OBX[*]-11=P",
        {"OBX[3] 100 error site.txt:1"});

    QTest::newRow("values read with their escapes undone")
        << "PID-5.1 = O&NEIL\nPID-5.2 = \"=A B\""
        << std::string("MSH|^~\\&|A\rPID|1||||O\\T\\NEIL^=A B\r") << QStringList{};
}

void TestProfile::findings()
{
    QFETCH(QString, profile);
    QFETCH(std::string, message);
    QFETCH(QStringList, expected);
    std::string problem;
    const std::vector<Finding> found = check(profile.toStdString(), message, problem);
    QVERIFY2(problem.empty(), problem.c_str());
    QCOMPARE(described(found), expected);
}

void TestProfile::findingTexts_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("text"); // of the first finding
    QTest::newRow("one-of") << "PID-8 one-of M,F"
                            << "U is not one of M,F (profile site.txt:1)";
    QTest::newRow("=") << "PID-3[2].5 = MR"
                       << "SS is not MR (profile site.txt:1)";
    QTest::newRow("required") << "OBX[*]-5 required"
                              << "empty, but required (profile site.txt:1)";
    QTest::newRow("a segment required")
        << "ZPI required"
        << "no ZPI segment, but one is required (profile site.txt:1)";
    QTest::newRow("one at least") << "PID-3[5=PI] required"
                                  << "no PID-3[5=PI], but one is required (profile site.txt:1)";
    QTest::newRow("a segment forbidden")
        << "OBR forbidden"
        << "OBR segment present, but it is forbidden (profile site.txt:1)";
    QTest::newRow("a value forbidden")
        << "PID-5 forbidden"
        << "DOE^JANE given, but it is forbidden (profile site.txt:1)";
    QTest::newRow("the null forbidden") << "PID-4 forbidden"
                                        << "\"\" given, but it is forbidden (profile site.txt:1)";
    QTest::newRow("matches") << "PID-7 matches ^[0-9]{6}$"
                             << "19800101 does not match ^[0-9]{6}$ (profile site.txt:1)";
    QTest::newRow("max-length") << "PID-5.1 max-length 2"
                                << "3 characters, more than the 2 allowed (profile site.txt:1)";
}

void TestProfile::findingTexts()
{
    QFETCH(QString, line);
    QFETCH(QString, text);
    std::string problem;
    const std::vector<Finding> found = check(line.toStdString(), Results, problem);
    QVERIFY2(!found.empty(), problem.c_str());
    QCOMPARE(QString::fromStdString(found.front().text), text);
}

// A message in 8859/1 against a profile in UTF-8: the values are compared,
// counted and shown in UTF-8; a long value shown cut, its line break as '?'.
void TestProfile::valuesComparedInUtf8()
{
    std::string problem;
    const std::optional<Utf8Converter> latin1 = Utf8Converter::open("8859/1", problem);
    QVERIFY(latin1);
    const std::string message =
        "MSH|^~\\&|A||||||||||||||8859/1\rPID|1||||Jos\xe9^" + std::string(70, 'x') + "\\.br\\y\r";
    const std::string profile = "PID-5.1 = Jos\xc3\xa9\nPID-5.1 max-length 4\nPID-5.2 one-of A";
    const std::vector<Finding> found = check(profile, message, problem, &*latin1);
    QCOMPARE(found.size(), std::size_t(1));
    QCOMPARE(found[0].text, std::string(60, 'x') + "... is not one of A (profile site.txt:3)");
    const std::vector<Finding> cut =
        check("PID-5.2 one-of A", "MSH|^~\\&|A\rPID|1||||^a\\.br\\b\r", problem, &*latin1);
    QCOMPARE(cut.at(0).text, std::string("a?b is not one of A (profile site.txt:1)"));
    const std::vector<Finding> counted = check("PID-5.1 max-length 3", message, problem, &*latin1);
    QCOMPARE(counted.at(0).text,
             std::string("4 characters, more than the 3 allowed (profile site.txt:1)"));
}

void TestProfile::badLines_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("problem");
    const QString checks = "expected a check: required, forbidden, = VALUE, one-of LIST, matches "
                           "REGEX or max-length N";
    QTest::newRow("unknown check") << "PID-8 oneof M,F"
                                   << "site.txt:1:7: " + checks + ", not 'oneof'";
    QTest::newRow("no check") << "PID-8"
                              << "site.txt:1:6: " + checks + " after the path";
    QTest::newRow("no value after =") << "PID-8 =  "
                                      << "site.txt:1:10: expected a value after '='";
    QTest::newRow("== for =") << "PID-8==F"
                              << "site.txt:1:7: expected a value after '=' (one that begins with "
                                 "'=' in double quotes: \"=A\")";
    QTest::newRow("no values after one-of")
        << "PID-8 one-of"
        << "site.txt:1:13: expected values parted by commas after 'one-of'";
    QTest::newRow("an empty value in a list") << "PID-8 one-of M,,F"
                                              << "site.txt:1:16: expected a value after ','";
    QTest::newRow("an unclosed quote")
        << "PID-8 = \"A B"
        << "site.txt:1:9: expected a closing '\"' for the value begun here";
    QTest::newRow("a quote within a bare value")
        << "PID-8 = A\"B"
        << "site.txt:1:10: expected a value with a quote in it written in "
           "double quotes";
    QTest::newRow("a quoted value run on") << "PID-8 = \"A\"B"
                                           << "site.txt:1:12: expected white space after the value";
    QTest::newRow("bad path") << "PID-x required"
                              << "site.txt:1:5: expected a field number, found 'x'";
    QTest::newRow("bad path after white space")
        << "  OBX[*]-5.x required"
        << "site.txt:1:12: expected a component number, found 'x'";
    QTest::newRow("a lower-case segment")
        << "pid-8 required"
        << "site.txt:1:1: expected a segment name (three capital letters or "
           "digits, the first a letter), found 'p'";
    QTest::newRow("no condition after when") << "OBX[*]-5 required when"
                                             << "site.txt:1:23: expected a condition: PATH=VALUE, "
                                                "PATH!=VALUE, PATH~REGEX, PATH~*REGEX or *";
    QTest::newRow("a condition without an operator")
        << "OBX[*]-5 required when OBX[*]-11"
        << "site.txt:1:24: expected a condition: PATH=VALUE";
    QTest::newRow("a bad condition")
        << "OBX-5 required when PID-x=1"
        << "site.txt:1:21: expected a condition ('PID-x=1': column 5: expected a field number";
    QTest::newRow("* is no condition here")
        << "OBX-5 required when *"
        << "site.txt:1:21: expected a condition after 'when' ('*' is no condition here)";
    QTest::newRow("bad regular expression")
        << "PID-7 matches ^(1"
        << "site.txt:1:18: expected a regular expression after 'matches', "
           "not '^(1' (missing closing parenthesis)";
    QTest::newRow("no regular expression")
        << "PID-7 matches"
        << "site.txt:1:14: expected a regular expression after 'matches'";
    QTest::newRow("bad number")
        << "PID-7 max-length ten"
        << "site.txt:1:18: expected a whole number from 1 to 999999999 after 'max-length'";
    QTest::newRow("max-length 0")
        << "PID-7 max-length 0"
        << "site.txt:1:18: expected a whole number from 1 to 999999999 after 'max-length'";
    QTest::newRow("a table's bad number")
        << "table 1 M,F"
        << "site.txt:1:7: expected a table's number of four digits after "
           "'table' (0001)";
    QTest::newRow("a table without values")
        << "table 0001"
        << "site.txt:1:11: expected values parted by commas after the table's "
           "number";
    QTest::newRow("a table with more") << "table 0001 M,F warning"
                                       << "site.txt:1:16: expected nothing more after the "
                                          "table's values";
    QTest::newRow("a segment with a value check")
        << "ZPI = X"
        << "site.txt:1:5: expected required or forbidden after a segment's name, "
           "not '=': a segment has no value to compare";
    QTest::newRow("text after warning") << "PID-8 one-of M,F warning please"
                                        << "site.txt:1:26: expected nothing after 'warning'";
    QTest::newRow("an unknown word after the check")
        << "PID-8 one-of M,F strict"
        << "site.txt:1:18: expected 'when', 'warning' or the end of "
           "the line after the check, not 'strict'";
    QTest::newRow("an unknown word after the conditions")
        << "PID-8 one-of M,F when PV1-2=I strict"
        << "site.txt:1:31: expected 'warning' or the end of the line after the conditions, not "
           "'strict'";
    QTest::newRow("one segment at least, a condition on each")
        << "OBX[*] required when OBX[*]-11=F"
        << "site.txt:1:22: expected the condition in the path's bracket (OBX[*] required asks "
           "for one at least, not for each)";
    QTest::newRow("one repetition at least, a condition on each")
        << "PID-3[*] required when PID-3[*].5=MR"
        << "site.txt:1:24: expected the condition in the path's bracket (PID-3[*] required asks "
           "for one at least, not for each)";
    QTest::newRow("one-of, a space after a comma")
        << "PID-8 one-of M, F"
        << "site.txt:1:16: expected a value after ',' (values are parted by commas alone, M,F, "
           "or quoted: \"A B\",C)";
    QTest::newRow("a bad line after good ones") << "# rules\nPID-8 one-of M\n\nPID-9 bad"
                                                << "site.txt:4:7: " + checks + ", not 'bad'";
}

void TestProfile::badLines()
{
    QFETCH(QString, profile);
    QFETCH(QString, problem);
    std::string said;
    QVERIFY(!Profile::parse(profile.toStdString(), "site.txt", said));
    QVERIFY2(QString::fromStdString(said).startsWith(problem), said.c_str());
}

// A path no version has is doubted, a line each, where it stands: a
// segment no version defines (and no Z-segment), a field past its
// segment's last in every version; in a path or a condition. The profile
// is good all the same.
void TestProfile::doubtfulPaths_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("doubts");
    QTest::newRow("a misspelt segment")
        << "PDI-3 required"
        << "site.txt:1:1: PDI-3: no HL7 version defines a segment PDI, and it is no Z-segment\n";
    QTest::newRow("a misspelt segment alone, after a space")
        << "  PDI forbidden"
        << "site.txt:1:3: PDI: no HL7 version defines a segment PDI, and it is no Z-segment\n";
    QTest::newRow("a field past every version's") << "PID-99 required"
                                                  << "site.txt:1:1: PID-99: no HL7 version gives "
                                                     "PID a field 99 (40 at most)\n";
    QTest::newRow("a misspelt segment in a condition")
        << "PID-8 one-of M,F when PV1-2=I,PVV-2=I"
        << "site.txt:1:31: PVV-2=I: no HL7 version defines a segment PVV, and it is no "
           "Z-segment\n";
    QTest::newRow("PID's last field, a Z-segment, a table: none doubted")
        << "PID-39 required\nZPI-40 required\ntable 0001 M,F" << QString();
}

void TestProfile::doubtfulPaths()
{
    QFETCH(QString, profile);
    QFETCH(QString, doubts);
    std::string problem;
    std::string said;
    QVERIFY2(Profile::parse(profile.toStdString(), "site.txt", problem, &said), problem.c_str());
    QCOMPARE(QString::fromStdString(said), doubts);
}

// Every bad line is said, a line each, as a compiler says every error; the
// good lines between them say nothing.
void TestProfile::everyBadLine()
{
    std::string said;
    QVERIFY(!Profile::parse("PID-8 bad\nPID-8 one-of M,F\n# a comment\nPID-7 max-length 0\n"
                            "table 1 M\n",
                            "site.txt", said));
    const QStringList lines = QString::fromStdString(said).split('\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[0].startsWith("site.txt:1:7: "), said.c_str());
    QVERIFY2(lines[1].startsWith("site.txt:4:18: "), said.c_str());
    QVERIFY2(lines[2].startsWith("site.txt:5:7: "), said.c_str());
}

void TestProfile::tablesOfLaterProfilesReplaceEarlierOnes()
{
    std::string problem;
    const auto first =
        Profile::parse("table 0001 M,F\ntable 0002 A\ntable 0002 \"B C\",D", "a.txt", problem);
    const auto second = Profile::parse("table 0001 X", "b.txt", problem);
    QVERIFY2(first && second, problem.c_str());
    std::map<std::string, std::vector<std::string>> tables;
    first->addTables(tables);
    second->addTables(tables);
    const std::map<std::string, std::vector<std::string>> expected{{"0001", {"X"}},
                                                                   {"0002", {"B C", "D"}}};
    QCOMPARE(tables, expected);
}

void TestProfile::placesWrittenAsInspectWritesPaths_data()
{
    QTest::addColumn<FindingPlace>("place");
    QTest::addColumn<QString>("path");
    QTest::newRow("the whole message") << FindingPlace{} << "";
    QTest::newRow("a segment") << FindingPlace{"PID", 1} << "PID";
    QTest::newRow("a later segment's field") << FindingPlace{"OBX", 3, 5} << "OBX[3]-5";
    QTest::newRow("the whole field") << FindingPlace{"PID", 1, 3, 0} << "PID-3";
    QTest::newRow("the first repetition") << FindingPlace{"PID", 1, 3, 1} << "PID-3";
    QTest::newRow("a repetition's component") << FindingPlace{"PID", 1, 3, 2, 1} << "PID-3[2].1";
    QTest::newRow("a subcomponent") << FindingPlace{"PID", 1, 5, 1, 1, 2} << "PID-5.1.2";
}

void TestProfile::placesWrittenAsInspectWritesPaths()
{
    QFETCH(FindingPlace, place);
    QFETCH(QString, path);
    QCOMPARE(QString::fromStdString(place.path()), path);
}

void TestProfile::tolerance_data()
{
    QTest::addColumn<QStringList>("allow");
    QTest::addColumn<QStringList>("warn");
    QTest::addColumn<QStringList>("left"); // "PATH CODE SEVERITY" of the findings left
    const QStringList all{
        "PID-3[2].1 102 error", "PID-3 102 error", "PID-8 103 error", "OBX[3]-5 101 error",
        "OBX-5 101 error",      "ZPI 100 error",   " 200 error"};
    QTest::newRow("none") << QStringList{} << QStringList{} << all;
    QTest::newRow("a code") << QStringList{"101"} << QStringList{}
                            << QStringList{all[0], all[1], all[2], all[5], all[6]};
    QTest::newRow("a field: whole, and every repetition and part")
        << QStringList{"PID-3"} << QStringList{} << all.mid(2);
    QTest::newRow("a repetition: it and its parts, not the whole field")
        << QStringList{"PID-3[2]"} << QStringList{} << all.mid(1);
    QTest::newRow("a component of any repetition")
        << QStringList{"PID-3.1"} << QStringList{} << all.mid(1);
    QTest::newRow("the first repetition written")
        << QStringList{"PID-3[1].1"} << QStringList{} << all;
    QTest::newRow("a segment: the first of its name")
        << QStringList{"OBX-5"} << QStringList{}
        << QStringList{all[0], all[1], all[2], all[3], all[5], all[6]};
    QTest::newRow("[*]: any segment of its name")
        << QStringList{"OBX[*]-5"} << QStringList{}
        << QStringList{all[0], all[1], all[2], all[5], all[6]};
    QTest::newRow("a segment's name: all below it")
        << QStringList{"PID"} << QStringList{} << all.mid(3);
    QTest::newRow("warned") << QStringList{} << QStringList{"PID-8", "200"}
                            << QStringList{all[0], all[1], "PID-8 103 warning", all[3],
                                           all[4], all[5], " 200 warning"};
    QTest::newRow("allowed before warned")
        << QStringList{"103"} << QStringList{"PID-8"}
        << QStringList{all[0], all[1], all[3], all[4], all[5], all[6]};
}

void TestProfile::tolerance()
{
    QFETCH(QStringList, allow);
    QFETCH(QStringList, warn);
    QFETCH(QStringList, left);
    Tolerance tolerance;
    std::string problem;
    for (const QString& text : allow)
        QVERIFY2(tolerance.allow(text.toStdString(), problem), problem.c_str());
    for (const QString& text : warn)
        QVERIFY2(tolerance.warn(text.toStdString(), problem), problem.c_str());
    std::vector<Finding> found{findingAt("PID", 1, 3, 2, 102), findingAt("PID", 1, 3, 0, 102),
                               findingAt("PID", 1, 8, 1, 103), findingAt("OBX", 3, 5, 1, 101),
                               findingAt("OBX", 1, 5, 1, 101), findingAt("ZPI", 1, 0, 0, 100),
                               findingAt("", 1, 0, 0, 200)};
    tolerance.apply(found);
    QStringList out;
    for (const Finding& finding : found)
        out << QString::fromStdString(finding.place.path() + " " + std::to_string(finding.code)
                                      + " " + severityName(finding.severity));
    QCOMPARE(out, left);
}

void TestProfile::badTolerance_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("problem");
    const QString codes = "a code of table 0357 (0, 100-104, 200-207)";
    QTest::newRow("a number no code") << "105"
                                      << "'105' is not " + codes;
    QTest::newRow("between the ranges") << "199"
                                        << "'199' is not " + codes;
    QTest::newRow("past them") << "208"
                               << "'208' is not " + codes;
    QTest::newRow("four digits") << "1000"
                                 << "'1000' is not " + codes;
    QTest::newRow("empty") << ""
                           << "'' is neither " + codes
                                  + " nor a path (column 1: expected a "
                                    "segment name";
    QTest::newRow("a lower-case path") << "pid-3"
                                       << "'pid-3' is neither " + codes + " nor a path (column 1";
    QTest::newRow("a bad path") << "PID-3.x"
                                << "'PID-3.x' is neither " + codes
                                       + " nor a path (column 7: expected a "
                                         "component number";
    QTest::newRow("a condition in brackets")
        << "OBX[3.2=NM]-5"
        << "'OBX[3.2=NM]-5': a condition in brackets cannot be tested on a "
           "finding, which has no message; write [*] or a number";
}

void TestProfile::badTolerance()
{
    QFETCH(QString, argument);
    QFETCH(QString, problem);
    Tolerance tolerance;
    std::string said;
    QVERIFY(!tolerance.allow(argument.toStdString(), said));
    QVERIFY2(QString::fromStdString(said).startsWith(problem), said.c_str());
    said.clear();
    QVERIFY(!tolerance.warn(argument.toStdString(), said));
    QVERIFY2(QString::fromStdString(said).startsWith(problem), said.c_str());
    // The codes at the ends of the ranges are taken.
    for (const char* code : {"0", "100", "104", "200", "207"})
        QVERIFY2(tolerance.allow(code, said), code);
}

// A profile parsed once checks millions of messages: one that passes every
// line, of every kind and with conditions on each segment and repetition
// and of the whole message, costs no allocation; one that fails does (the
// count is seen).
void TestProfile::aPassingMessageIsCheckedWithoutAllocating()
{
    std::string problem;
    const std::optional<Profile> profile =
        Profile::parse("PID-3.5 = MR\n"
                       "PID-8 one-of M,F,O,U\n"
                       "PID-7 matches ^(19|20)[0-9]{6}$\n"
                       "PID-5.1 max-length 20\n"
                       "PV1 required\n"
                       "ZPI forbidden\n"
                       "PID-3[5=MR] required\n"
                       "OBX[*]-3 required when OBX[*]-11=F,MSH-9.1=ORU\n"
                       "OBX[*]-5 required when OBX[*]-11=F,OBX[*]-2~^N\n"
                       "OBX[*]-5 one-of 140 when OBX[*]-3.1=NA,PID[*]-3[*].4=HOSP\n"
                       "PID-3[*].5 one-of MR,SS when PID-3[*].4~^(HOSP|SSA)$\n"
                       "table 0001 M,F,O,U",
                       "site.txt", problem);
    QVERIFY2(profile, problem.c_str());
    const std::string failing = Results;
    std::string passing = Results;
    passing.replace(passing.find("OBX|2"), std::string::npos, "OBX|2|ST|NOTE^Note||||||||P\r");
    const std::optional<MessageView> view = MessageView::read(passing, problem);
    QVERIFY(view);
    std::vector<Finding> found;
    found.reserve(16);
    profile->check(*view, nullptr, found); // the matcher of this thread made
    QCOMPARE(described(found), QStringList{});
    const long before = allocations.load();
    for (int i = 0; i < 100; ++i)
        profile->check(*view, nullptr, found);
    QCOMPARE(allocations.load() - before, 0L);
    QVERIFY(found.empty());

    const std::optional<MessageView> failed = MessageView::read(failing, problem);
    QVERIFY(failed);
    const long beforeFailing = allocations.load();
    profile->check(*failed, nullptr, found);
    QVERIFY(allocations.load() > beforeFailing);
    QCOMPARE(described(found), QStringList{"OBX[2]-5 101 error site.txt:9"});
}

QTEST_GUILESS_MAIN(TestProfile)
#include "tst_profile.moc"
