// A message read in place: field paths (those that choose several values
// among them), values (absent, empty, null), escapes, values set, character
// sets, the reader of a file's messages a message at a time, two
// messages compared, and the regular expressions of conditions.

#include "charset.h"
#include "compare.h"
#include "escapes.h"
#include "message.h"
#include "messagereader.h"
#include "path.h"
#include "valuetest.h"

#include <QTest>

#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace {

// A typical message in the standard separators, and the same message in
// odd ones.
const std::string Standard = "MSH|^~\\&|LAB|HOSP|||20260101120000||ADT^A01^ADT_A01|C1|P|2.5\r"
                             "EVN|A01\r"
                             "PID|1||12345^^^HOSP~67890^^^CITY||DOE^JANE^Q||19800101|F|||\"\"\r"
                             "NTE|1||first \\F\\ note\\.br\\line two\r"
                             "OBX|1|NM|GLU^Glucose||5.4|mmol/L\r"
                             "OBX|2|ST|NOTE||a\\S\\b \\T\\ c \\R\\ d \\E\\ e \\X41420D\\ f \\H\\g\\N\\\r"
                             "OBX|3|NM|K^Potassium||4.1\r";
// The five marks stand in the same order as in Standard: field '#', component '@', repetition '$',
// escape '%', subcomponent '!'. A reader that assumed the usual marks would find no field in it.
const std::string Odd = "MSH#@$%!#LAB#HOSP#####ADT@A01#C1#P#2.5\r"
                        "PID#1##12345@@@HOSP$67890@@@CITY##DOE@JANE!X\r";
// Results and identifiers of which the first is not the one asked for.
const std::string Results = "MSH|^~\\&|LAB|HOSP|||20260101||ORU^R01|C1|P|2.5\r"
                            "PID|1||12345^^^HOSP^MR~67890^^^CITY^PI~555^^^SSA^SS||DOE^JANE\r"
                            "NK1|1|ROE^ANN~ROE^A|MTH\r"
                            "NK1|2|ROE^BOB|FTH\r"
                            "OBX|1|NM|NA^Sodium^L||140\r"
                            "OBX|2|NM|GLU^Glucose^L||6.1||3.9-5.5|H\r"
                            "OBX|3|NM|K^Potassium^L||4.1\r"
                            "OBX|4|ST|K^Potassium^L||see \\T\\ note\r";

// Folds the outcome into one string that a data row can hold. The "=" before a value keeps an
// empty one ("=") apart from "absent", and a path or message that cannot be read gives a sentence
// that matches no expected value.
std::string valueAt(const std::string& message, const char* pathText)
{
    std::string problem;
    const auto path = parseFieldPath(pathText, problem);
    if (!path)
        return "bad path: " + problem;
    const auto view = MessageView::read(message, problem);
    if (!view)
        return "unreadable: " + problem;
    const std::optional<std::string> text = view->text(*path);
    return text ? "=" + *text : "absent";
}

QByteArray bytes(const std::string& text)
{
    // The size is given because a message may hold a zero byte, at which a conversion from a plain
    // C string would stop.
    return QByteArray(text.data(), qsizetype(text.size()));
}

// A reader of file that gives at most cut bytes a read.
MessageReader readerOf(const QByteArray& file, std::size_t cut, std::size_t& at,
                       std::size_t largest = std::numeric_limits<std::size_t>::max())
{
    // The function given to the reader holds file and at by reference, so both must outlive the
    // reader. The position belongs to the caller, who starts it at 0 for each new reader.
    return MessageReader(
        [&file, cut, &at](char* buffer, std::size_t size) {
            // The smallest of the room offered, the cut and what is left. A file of 10 bytes with
            // a cut of 7 gives 7, then 3, then 0, and 0 tells the reader that the file has ended.
            const std::size_t n = std::min({size, cut, std::size_t(file.size()) - at});
            std::memcpy(buffer, file.constData() + at, n);
            at += n;
            return std::ptrdiff_t(n);
        },
        largest);
}

// The next step of the reader, a message given where the reader holds it
// (views) or in the caller's string, either way copied into message.
MessageReader::Step nextStep(MessageReader& reader, bool views, std::string& message,
                             std::string& problem)
{
    if (!views)
        return reader.next(message, problem);
    std::string_view given;
    // The view points at bytes the reader holds, so they are copied before the reader is asked
    // again. On a step other than Message the caller's string keeps what it held before.
    const MessageReader::Step step = reader.next(given, problem);
    if (step == MessageReader::Step::Message)
        message.assign(given);
    return step;
}

// The message read as a view over the segment ends its reader gave reads
// as the same message looked through again: the same segments, names and
// line breaks, each a CR.
bool endsAgree(const std::string& message, const std::vector<std::size_t>& ends)
{
    // Reads the message twice, once by looking for its line breaks and once from the offsets the
    // reader noted, and compares the two segment by segment. If either reading fails or the
    // numbers of segments differ, the answer is false.
    std::string problem;
    MessageView given;
    const std::optional<MessageView> looked = MessageView::read(message, problem);
    if (!looked || !given.reset(message, ends, problem)
        || given.segments().size() != looked->segments().size())
        return false;
    for (std::size_t i = 0; i < ends.size(); ++i) {
        const MessageView::Segment& x = given.segments()[i];
        const MessageView::Segment& y = looked->segments()[i];
        if (x.text != y.text || x.lineBreak != "\r" || y.lineBreak != "\r"
            || x.nameSize != y.nameSize || x.text.empty())
            return false;
    }
    // The last end is the offset of the final CR. For "MSH|^~\&|A\rPID|1\r", 17 bytes long, the CR
    // of PID stands at 16, and 16 + 1 is the size. A message without segment ends does not pass.
    return !ends.empty() && ends.back() + 1 == message.size();
}

// What a left-out part says: its problem, the bytes outside the frames, or
// the lines before the first MSH.
std::string leftOut(const std::string& problem, const OutsideBytes& outside,
                    const LeadingLines& leading = {})
{
    // Leading lines come first, then a problem, and bytes outside frames are what remains. A
    // caller that means outside bytes must therefore pass an empty problem, or the problem would
    // be given in their place.
    if (leading.count > 0)
        return "leading " + std::to_string(leading.count) + " lines, "
               + std::to_string(leading.first) + " to " + std::to_string(leading.last) + ": "
               + leading.head;
    return problem.empty() ? "outside after " + std::to_string(outside.after) + ", "
                                 + std::to_string(outside.size) + " bytes: " + outside.head
                           : problem;
}

// What the reader said of a message's lines that are no segment.
std::string strayKey(const StrayLines& strays)
{
    // The message's number is part of the key, so lines counted correctly but ascribed to another
    // message still show as a difference. The count, the first line's number and its text make up
    // the rest.
    return std::to_string(strays.message) + " " + std::to_string(strays.count) + " "
           + std::to_string(strays.line) + " " + strays.head;
}

} // namespace

// A function with a _data twin runs once for each row, and each row parses its own paths and
// builds its own views and readers. What the rows share are the constant messages at the top.
class TestHl7Message : public QObject {
    Q_OBJECT
private slots:
    void paths_data();
    void paths();
    void badPaths_data();
    void badPaths();
    void choosingPaths_data();
    void choosingPaths();
    void badChoosingPaths_data();
    void badChoosingPaths();
    void regularExpressions_data();
    void regularExpressions();
    void anUndecidedSearchIsNoMatchSaidOnce();
    void values_data();
    void values();
    void absentEmptyAndNull();
    void escapesBothWays_data();
    void escapesBothWays();
    void settingValues_data();
    void settingValues();
    void settingKeepsEveryOtherByte();
    void characterSets_data();
    void characterSets();
    void textWrittenInASet_data();
    void textWrittenInASet();
    void readerMatchesWholeFileSplit_data();
    void readerMatchesWholeFileSplit();
    void readerSkipsWhatIsTooLarge();
    void comparing_data();
    void comparing();
    void readerReadsACaptureFrameByFrame_data();
    void readerReadsACaptureFrameByFrame();
    void readerSaysLinesThatAreNoSegment_data();
    void readerSaysLinesThatAreNoSegment();
};

void TestHl7Message::paths_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("segment");
    QTest::addColumn<QList<int>>("numbers"); // occurrence, field, repetition, component, subcomponent
    // A segment or repetition number that is left out reads as 1, while a field, component or
    // subcomponent left out reads as 0, which stands for the whole of the level above. "PID" alone
    // is thus 1, 0, 1, 0, 0.
    QTest::newRow("segment") << "PID" << "PID" << QList<int>{1, 0, 1, 0, 0};
    QTest::newRow("field") << "PID-5" << "PID" << QList<int>{1, 5, 1, 0, 0};
    QTest::newRow("component") << "PID-5.1" << "PID" << QList<int>{1, 5, 1, 1, 0};
    QTest::newRow("subcomponent") << "PID-5.1.2" << "PID" << QList<int>{1, 5, 1, 1, 2};
    // Only the repetition differs from its default here: field 3, its repetition 2, component 1,
    // no subcomponent, giving 1, 3, 2, 1, 0.
    QTest::newRow("repetition") << "PID-3[2].1" << "PID" << QList<int>{1, 3, 2, 1, 0};
    QTest::newRow("third segment") << "OBX[3]-5" << "OBX" << QList<int>{3, 5, 1, 0, 0};
    QTest::newRow("Z segment") << "ZP1-12" << "ZP1" << QList<int>{1, 12, 1, 0, 0};
}

void TestHl7Message::paths()
{
    QFETCH(QString, text);
    QFETCH(QString, segment);
    QFETCH(QList<int>, numbers);
    std::string problem;
    const auto path = parseFieldPath(text.toStdString(), problem);
    QVERIFY2(path, problem.c_str());
    QCOMPARE(QString::fromStdString(path->segment), segment);
    // The extra parentheses keep the commas of the braced list from being taken as separate
    // arguments of the QCOMPARE macro.
    QCOMPARE((QList<int>{path->occurrence, path->field, path->repetition, path->component,
                         path->subcomponent}),
             numbers);
    // The text written back must equal the text read, so numbers that were left out stay left out:
    // "PID-5" does not come back as "PID[1]-5[1]".
    QCOMPARE(QString::fromStdString(path->text()), text);
}

void TestHl7Message::badPaths_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("problem");
    QTest::newRow("empty") << ""
                           << "column 1: expected a segment name (three capital letters or "
                              "digits, the first a letter), found the end";
    QTest::newRow("lower case") << "pid-5" << "column 1: expected a segment name";
    QTest::newRow("short name") << "PI-5" << "column 3: expected a segment name";
    QTest::newRow("no field number") << "PID-" << "column 5: expected a field number, found the end";
    QTest::newRow("field 0") << "PID-0" << "column 5: expected a field number from 1";
    // Columns count from 1. The seven characters of "PID-3[2" are used up, so the missing bracket
    // is reported at column 8, one past the end.
    QTest::newRow("unclosed repetition") << "PID-3[2" << "column 8: expected ']'";
    QTest::newRow("four levels") << "PID-5.1.2.3" << "column 10: expected nothing more";
    QTest::newRow("space") << "PID-5 " << "column 6: expected '.'";
    // A number that is too large is reported where it begins, column 5, and in the same words as a
    // number that is no valid index at all.
    QTest::newRow("huge index") << "OBX[99999999]-5" << "column 5: expected a segment number from 1";
    // Without PathForm::Several a path names one value, so the forms that choosingPaths() accepts
    // are refused in this row and the next.
    QTest::newRow("[*] where a path names one value")
        << "OBX[*]-5" << "column 5: expected a segment number (a path here names one value";
    QTest::newRow("a condition where a path names one value")
        << "PID-3[5=MR].1" << "column 8: expected ']' after the repetition number, found '='";
}

void TestHl7Message::badPaths()
{
    QFETCH(QString, text);
    QFETCH(QString, problem);
    std::string said;
    QVERIFY(!parseFieldPath(text.toStdString(), said));
    // Only the beginning is compared: a message may go on to say what was found, and a row gives
    // as much of it as it cares about.
    QVERIFY2(QString::fromStdString(said).startsWith(problem), said.c_str());
}

void TestHl7Message::choosingPaths_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("readBack"); // what text() gives
    // Each value chosen in Results: "segment.repetition:text" (absent:
    // "-"), or "none".
    QTest::addColumn<QString>("chosen");
    QTest::newRow("every OBX") << "OBX[*]-5" << "OBX[*]-5"
                               << "1.1:140 2.1:6.1 3.1:4.1 4.1:see & note";
    // An existing segment without the field is still chosen and shown as "-". Only the second OBX
    // reaches field 8, where it has "H".
    QTest::newRow("every OBX, where some have no such field")
        << "OBX[*]-8" << "OBX[*]-8" << "1.1:- 2.1:H 3.1:- 4.1:-";
    QTest::newRow("every identifier") << "PID-3[*].1" << "PID-3[*].1" << "1.1:12345 1.2:67890 1.3:555";
    // The order is by segment first and by repetition within it: the two names of the first NK1
    // come before the one name of the second.
    QTest::newRow("every repetition of every NK1")
        << "NK1[*]-2[*].2" << "NK1[*]-2[*].2" << "1.1:ANN 1.2:A 2.1:BOB";
    QTest::newRow("every repetition of the second NK1") << "NK1[2]-2[*].2" << "NK1[2]-2[*].2"
                                                        << "2.1:BOB";
    QTest::newRow("every whole segment")
        << "NK1[*]" << "NK1[*]" << "1.1:NK1|1|ROE^ANN~ROE^A|MTH 2.1:NK1|2|ROE^BOB|FTH";
    QTest::newRow("the OBX by its code, not the first")
        << "OBX[3.2=Potassium]-5" << "OBX[3.2=Potassium]-5" << "3.1:4.1 4.1:see & note";
    QTest::newRow("the identifier by its type") << "PID-3[5=MR].1" << "PID-3[5=MR].1" << "1.1:12345";
    // PID-3 has the types MR, PI and SS in its component 5. Leaving out MR chooses the second and
    // third repetition, which keep their own numbers 2 and 3.
    QTest::newRow("the identifiers of other types")
        << "PID-3[5!=MR].1" << "PID-3[5!=MR].1" << "1.2:67890 1.3:555";
    QTest::newRow("a regular expression") << "OBX[3.1~^(NA|K)$]-1" << "OBX[3.1~^(NA|K)$]-1"
                                          << "1.1:1 3.1:3 4.1:4";
    QTest::newRow("a regular expression without case")
        << "OBX[3.2~*^potassium$]-1" << "OBX[3.2~*^potassium$]-1" << "3.1:3 4.1:4";
    // A bare value ends at the first ']', so an expression with a character class has to be
    // quoted. The class takes the codes that begin with G or K: GLU and the two Ks.
    QTest::newRow("quoted, for a ']'") << "OBX[3.1~\"^[GK]\"]-1" << "OBX[3.1~\"^[GK]\"]-1"
                                       << "2.1:2 3.1:3 4.1:4";
    // text() gives the shortest spelling that reads back the same, which is why the expected path
    // differs from the one given in this row.
    QTest::newRow("quotes that are not needed are left out")
        << "OBX[3.2=\"Potassium\"]-1" << "OBX[3.2=Potassium]-1" << "3.1:3 4.1:4";
    // Only a ']' or a quote mark ends or spoils a bare value. The '-' in "3.9-5.5" is therefore
    // part of the value, not the start of a field number; OBX-7 of the second OBX has this text.
    QTest::newRow("a '-' and spaces need no quotes")
        << "OBX[7=3.9-5.5]-5" << "OBX[7=3.9-5.5]-5" << "2.1:6.1";
    QTest::newRow("a value compared with its escapes undone")
        << "OBX[5=see & note]-1" << "OBX[5=see & note]-1" << "4.1:4";
    // Without the quotes the path would have "==" after the 5, which is refused as an operator. No
    // OBX-5 in Results is "=1", so the path parses and chooses nothing.
    QTest::newRow("a value that begins with '=', quoted")
        << "OBX[5=\"=1\"]-1" << "OBX[5=\"=1\"]-1" << "none";
    // The condition has a repetition of its own: it looks at the second PID-3, whose component 5
    // is PI, and chooses the whole segment by it. The value then comes from PID-5.1.
    QTest::newRow("a condition on a later repetition")
        << "PID[3[2].5=PI]-5.1" << "PID[3[2].5=PI]-5.1" << "1.1:DOE";
    // Inside a field's brackets the numbers count from the component: 1.1 is component 1,
    // subcomponent 1 of the repetition being tested. "DOE" has no '&' and counts as its own first
    // subcomponent.
    QTest::newRow("a condition on a subcomponent")
        << "PID-5[1.1=DOE].2" << "PID-5[1.1=DOE].2" << "1.1:JANE";
    QTest::newRow("a condition that holds for none") << "OBX[3.2=Chloride]-5" << "OBX[3.2=Chloride]-5"
                                                     << "none";
    QTest::newRow("no such segment") << "ZZZ[*]-1" << "ZZZ[*]-1" << "none";
    // PID-2 is there but empty. Under [*] that means no repetition to choose, unlike the absent
    // OBX-8 above, which a path without [*] on the field still yields as "-".
    QTest::newRow("an empty field has no repetition") << "PID-2[*]" << "PID-2[*]" << "none";
    QTest::newRow("a path of one value, among them")
        << "OBX[3]-3.2" << "OBX[3]-3.2" << "3.1:Potassium";
}

// A path with [*] or a condition reads back as itself and chooses, in the
// message's order, the values of what it lets through.
void TestHl7Message::choosingPaths()
{
    QFETCH(QString, text);
    QFETCH(QString, readBack);
    QFETCH(QString, chosen);
    std::string problem;
    const auto path = parseFieldPath(text.toStdString(), problem, PathForm::Several);
    QVERIFY2(path, problem.c_str());
    QCOMPARE(QString::fromStdString(path->text()), readBack);
    // The path written out is parsed again and must equal the first one, so that dropping needless
    // quotes changes the spelling and not the meaning.
    const auto again = parseFieldPath(path->text(), problem, PathForm::Several);
    QVERIFY2(again, problem.c_str());
    QVERIFY(*again == *path);
    const auto view = MessageView::read(Results, problem);
    QVERIFY(view);
    QStringList values;
    view->forEachChosen(*path, nullptr, [&](const ChosenValue& value) {
        // The value arrives as the message's raw bytes with a mark that says whether it holds
        // escapes to undo. Undoing them needs the message's own separators, so they are taken from
        // the view.
        const std::string read = value.value.escaped
                                     ? unescaped(value.value.raw, view->separators())
                                     : std::string(value.value.raw);
        values << QString("%1.%2:%3")
                      .arg(value.occurrence)
                      .arg(value.repetition)
                      .arg(value.value.present() ? QString::fromStdString(read) : "-");
        // Returning true asks for the next value; the test wants the whole list.
        return true;
    });
    QCOMPARE(values.isEmpty() ? "none" : values.join(' '), chosen);
    // The first value chosen is the path's value.
    const FieldValue first = view->at(*path);
    // at() answers for the first value chosen even when a later one has text. For OBX[*]-8 the
    // first is "1.1:-", so at() is absent although the second OBX has "H".
    QCOMPARE(first.present(), !values.isEmpty() && !values.first().endsWith(":-"));
}

void TestHl7Message::badChoosingPaths_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("problem");
    // A bare value may hold '-', so "K-5" is read as the value and the end comes at column 12,
    // where the bracket is missed.
    QTest::newRow("no ']'") << "OBX[3.2=K-5" << "column 12: expected ']' after the value, found the end";
    // The first ']', at column 10, closes the condition. What follows is read as the rest of the
    // path, which must go on with '-' and a field number, so the 'b' at column 11 is reported.
    QTest::newRow("a ']' in a bare value")
        << "OBX[3.2=a]b]-5" << "column 11: expected '-' and a field number after the segment, "
                                "found 'b'";
    QTest::newRow("a quote in a bare value")
        << "OBX[3.2=a\"b]-5" << "column 10: expected a value with '\"' in it written in double "
                                "quotes";
    // The column is that of the opening quote, 9, and not of the end of the text, since the quote
    // that was never closed is where the mistake starts.
    QTest::newRow("an unclosed quote") << "OBX[3.2=\"K]-5" << "column 9: expected a closing '\"'";
    QTest::newRow("== for =") << "OBX[3.2==K]-5" << "column 8: '==' is no operator; did you mean '='?";
    QTest::newRow("no operator") << "OBX[3.2]-5" << "column 8: expected an operator";
    // The expression "(" starts at column 9. PCRE2 finds the parenthesis missing one character
    // later, at the end of the expression, and the offset is added to give column 10 of the path.
    QTest::newRow("a bad regular expression: PCRE2's words, where they point")
        << "OBX[3.2~(]-5"
        << "column 10: not a regular expression: missing closing parenthesis";
    // The path holds four backslashes and ')' between its quotes, in columns 10 to 14. With the
    // quoting undone the expression has two backslashes and ')', which PCRE2 faults at offset 2.
    // That offset has to be led back over the doubled backslashes to column 14.
    QTest::newRow("a bad regular expression in quotes, the escapes counted")
        << "OBX[3.2~\"\\\\\\\\)\"]-5"
        << "column 14: not a regular expression: unmatched closing parenthesis";
    QTest::newRow("an unclosed [*") << "OBX[*-5" << "column 6: expected ']' after '*'";
    QTest::newRow("neither number, * nor condition")
        << "OBX[x]-5" << "column 5: expected a segment number, '*' or a condition";
    // Between a field's brackets the leading number is a component, and components do not repeat.
    // The '[' at column 8 therefore stands where an operator should.
    QTest::newRow("a repetition's condition has no field")
        << "PID-3[5[2]=MR]" << "column 8: expected an operator";
}

void TestHl7Message::badChoosingPaths()
{
    QFETCH(QString, text);
    QFETCH(QString, problem);
    std::string said;
    QVERIFY(!parseFieldPath(text.toStdString(), said, PathForm::Several));
    QVERIFY2(QString::fromStdString(said).startsWith(problem), said.c_str());
}

void TestHl7Message::regularExpressions_data()
{
    QTest::addColumn<QString>("test"); // the operator and the expression
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("holds");
    // 300,000 bytes make the repeated group go round once for each letter. Length alone must not
    // turn a match into a refusal or an undecided search.
    const QByteArray letters(300'000, 'A');
    QTest::newRow("a class repeated over a long value") << "~^[A-Z]+$" << letters << true;
    QTest::newRow("a group repeated over a long value") << "~(A|B)+$" << letters << true;
    // The last letter makes this a plain no. The report of undecided searches has a test of its
    // own below.
    QTest::newRow("a group repeated, a long value it does not end")
        << "~^(A|B)+$" << letters + "C" << false;
    QTest::newRow("~*, a class repeated over a long value") << "~*^[a-z]+$" << letters << true;
    // The pattern has a small u umlaut and the value a capital one. Each takes two bytes in UTF-8,
    // so ignoring case byte by byte would not bring them together.
    QTest::newRow("~* ignores case past ASCII")
        << "~*^m\u00fcller$" << QByteArray("M\u00dcLLER") << true;
    QTest::newRow("~* ignores case in every script")
        << "~*^\u0438\u0432\u0430\u043d\u043e\u0432$"
        << QByteArray("\u0418\u0412\u0410\u041d\u041e\u0412") << true;
    QTest::newRow("~ keeps case past ASCII")
        << "~^m\u00fcller$" << QByteArray("M\u00dcLLER") << false;
    // The capital U umlaut takes two bytes, and one dot has to cover both of them. Matched in
    // bytes, the pattern would be one short.
    QTest::newRow(". is a character, not a byte")
        << "~^M.LLER$" << QByteArray("M\u00dcLLER") << true;
    QTest::newRow("\\w takes in every script's letters")
        << "~^\\w+$" << QByteArray("M\u00fcller") << true;
    // By default a PCRE2 '$' also matches before a final line feed. Here it must not, or a value
    // with a line break at its end would pass as letters alone.
    QTest::newRow("$ is the end, not before a last line feed")
        << "~^[a-z]+$" << QByteArray("note\n") << false;
    // The single byte DC is no UTF-8 when an 'L' follows it. The search goes on past it and finds
    // "LLER"; in the next row the dot must not take that byte for a character.
    QTest::newRow("bytes that are no UTF-8 are no error")
        << "~LLER$" << QByteArray("M\xdcLLER") << true;
    QTest::newRow("bytes that are no UTF-8 are no character")
        << "~^M.LLER$" << QByteArray("M\xdcLLER") << false;
}

// An expression is matched in characters of UTF-8, whatever the value's
// length; without regard to case in any script with ~*.
void TestHl7Message::regularExpressions()
{
    QFETCH(QString, test);
    QFETCH(QByteArray, value);
    QFETCH(bool, holds);
    const std::string text = test.toStdString();
    ValueTest made;
    std::string problem;
    // readOperator() sets the kind of test and returns the operator's length, 0 if there is none.
    // For "~*^[a-z]+$" it is 2, and what follows from there is the expression.
    const std::size_t length = readOperator(text, made, problem);
    QVERIFY(length > 0);
    made.value = text.substr(length);
    std::size_t at = 0;
    // The test has to be prepared once its value is set and before it is asked, as an expression
    // may be refused at this point.
    QVERIFY2(prepareTest(made, problem, at), problem.c_str());
    QCOMPARE(made.holdsFor(std::string_view(value.constData(), value.size())), holds);
}

namespace {
// Stands outside the test because the lambda given as the report captures nothing and so can only
// reach a variable of this kind.
std::vector<std::string> undecidedSaid;
}

// A search that reaches its limit is no match, and said once for its
// expression, however often and by however many copies of it met.
void TestHl7Message::anUndecidedSearchIsNoMatchSaidOnce()
{
    setUndecidedReport([](const std::string& text) { undecidedSaid.push_back(text); });
    ValueTest made;
    made.kind = ValueTest::Matches;
    // The run of a's can be divided among the two plus signs in a number of ways that doubles with
    // each letter. With a "b" at the end none of them reaches '$', so the search runs until
    // PCRE2's match limit stops it.
    made.value = "(a+)+$";
    std::string problem;
    std::size_t at = 0;
    QVERIFY2(prepareTest(made, problem, at), problem.c_str());
    const std::string value = std::string(100'000, 'a') + "b";
    QVERIFY(!made.holdsFor(value));
    // Made after the first search has been reported. Asking the copy reaches the limit again, but
    // must not add a second report.
    const ValueTest copy = made;
    QVERIFY(!copy.holdsFor(value));
    // Reaching the limit on one value does not spoil the test for others: a value that can be
    // decided still matches.
    QVERIFY(made.holdsFor("aaa"));
    setUndecidedReport(nullptr);
    // One entry for two undecided searches. The size given is that of the value, 100,000 letters
    // and the "b".
    QCOMPARE(undecidedSaid, std::vector<std::string>{
                                "'~(a+)+$' undecided on a value of 100001 bytes (match limit "
                                "exceeded): taken as no match (said once for each expression)"});
}

void TestHl7Message::values_data()
{
    QTest::addColumn<std::string>("message");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("value"); // "=text", or "absent"

    // The separator is itself the first field of MSH. The numbers there run one ahead of the
    // separators: the text after the first '|' is MSH-2 and "LAB" is MSH-3.
    QTest::newRow("MSH-1 is the separator") << Standard << "MSH-1" << "=|";
    // MSH-2 contains the escape character as a mark and not as the start of an escape, so it comes
    // back as it stands.
    QTest::newRow("MSH-2 the encoding characters") << Standard << "MSH-2" << "=^~\\&";
    QTest::newRow("MSH-3") << Standard << "MSH-3" << "=LAB";
    // A value that still has parts is given raw, separators included. Only a value without parts
    // has its escapes undone, since a separator brought back by an escape could no longer be told
    // from a real one.
    QTest::newRow("MSH-9 with components, as it stands")
        << Standard << "MSH-9" << "=ADT^A01^ADT_A01";
    QTest::newRow("MSH-9.2") << Standard << "MSH-9.2" << "=A01";
    QTest::newRow("MSH-12") << Standard << "MSH-12" << "=2.5";
    QTest::newRow("MSH-13 past the end") << Standard << "MSH-13" << "absent";
    QTest::newRow("first repetition") << Standard << "PID-3.1" << "=12345";
    QTest::newRow("second repetition") << Standard << "PID-3[2].4" << "=CITY";
    QTest::newRow("third repetition") << Standard << "PID-3[3]" << "absent";
    QTest::newRow("a field names its first repetition")
        << Standard << "PID-3" << "=12345^^^HOSP";
    QTest::newRow("component past the end") << Standard << "PID-5.4" << "absent";
    // The component lies between two '^' and is present, though empty. Compare PID-5.4 above,
    // which lies past the last component and is absent.
    QTest::newRow("empty component") << Standard << "PID-3.2" << "=";
    // A component without '&' is its own first subcomponent, so PID-5.1.1 gives the same text as
    // PID-5.1; the second subcomponent in the next row is absent.
    QTest::newRow("subcomponent of a plain component") << Standard << "PID-5.1.1" << "=DOE";
    QTest::newRow("second subcomponent absent") << Standard << "PID-5.1.2" << "absent";
    QTest::newRow("escapes undone, line break as LF")
        << Standard << "NTE-3" << "=first | note\nline two";
    // The escapes S, T, R and E give the message's own marks, and X41420D gives the bytes 41, 42
    // and 0D, which are "AB" and a CR. H and N stand for no text and are left with their
    // backslashes.
    QTest::newRow("every escape, unknown ones kept")
        << Standard << "OBX[2]-5" << "=a^b & c ~ d \\ e AB\r f \\H\\g\\N\\";
    QTest::newRow("hexadecimal in either case")
        << std::string("MSH|^~\\&|A\rNTE|1||\\X6a4B\\\r") << "NTE-3" << "=jK";
    // "414" has an odd number of digits and "41G1" a letter that is no hexadecimal digit. Neither
    // is undone in part; each stays whole.
    QTest::newRow("hexadecimal that is no whole bytes is kept")
        << std::string("MSH|^~\\&|A\rNTE|1||\\X414\\ \\X41G1\\\r") << "NTE-3"
        << "=\\X414\\ \\X41G1\\";
    // Marks far into a long value are found as near ones are.
    QTest::newRow("a component mark past the first eight bytes: as it stands")
        << std::string("MSH|^~\\&|A\rNTE|1||abcdefghij^\\T\\\r") << "NTE-3"
        << "=abcdefghij^\\T\\";
    // The '&' is the last byte, after an escape. It makes the component one with parts, so the
    // value is given raw and the T escape before it stays.
    QTest::newRow("a subcomponent mark in the last bytes: as it stands")
        << std::string("MSH|^~\\&|A\rNTE|1||abcdefghijk\\T\\&\r") << "NTE-3.1"
        << "=abcdefghijk\\T\\&";
    // No mark follows here, so the same kind of value has no parts and its escape is undone. With
    // the two rows above it shows that both the marks and the escape are found beyond the first
    // eight bytes.
    QTest::newRow("an escape past the first eight bytes is undone")
        << std::string("MSH|^~\\&|A\rNTE|1||abcdefghij\\T\\k\r") << "NTE-3"
        << "=abcdefghij&k";
    QTest::newRow("third OBX") << Standard << "OBX[3]-3.2" << "=Potassium";
    QTest::newRow("fourth OBX absent") << Standard << "OBX[4]-5" << "absent";
    QTest::newRow("absent segment") << Standard << "ZZZ-1" << "absent";
    QTest::newRow("whole segment") << Standard << "EVN" << "=EVN|A01";
    QTest::newRow("odd: MSH-1") << Odd << "MSH-1" << "=#";
    QTest::newRow("odd: MSH-2") << Odd << "MSH-2" << "=@$%!";
    QTest::newRow("odd: MSH-9.2") << Odd << "MSH-9.2" << "=A01";
    QTest::newRow("odd: repetition") << Odd << "PID-3[2].4" << "=CITY";
    QTest::newRow("odd: subcomponent") << Odd << "PID-5.2.2" << "=X";
    // PID-5.2 is "JANE!X", two subcomponents, and comes back raw with the '!'. The row above takes
    // the second of them, "X".
    QTest::newRow("odd: a component with parts, as it stands") << Odd << "PID-5.2" << "=JANE!X";
    // Three kinds of line break in one message: LF, CR LF and a last LF. PV1 is found only if CR
    // LF counts as one break or the empty line between is passed over.
    QTest::newRow("LF ends segments too")
        << std::string("MSH|^~\\&|A\nPID|1||7\r\nPV1|1|I\n") << "PV1-2" << "=I";
    // The length is given because the text holds a zero byte: 11 bytes of MSH with its CR, 7 up to
    // PID-3, the 4 of the value and a CR make 23.
    QTest::newRow("bytes that are not text are kept")
        << std::string("MSH|^~\\&|A\rPID|1||\x01\xff\x00z\r", 23) << "PID-3"
        << QString::fromLatin1("=\x01\xff", 3).append(QChar(0)).append('z');
    // The name must be followed by the field separator. "PIDX" begins with PID but is no PID
    // segment, so it must not answer for one.
    QTest::newRow("a segment without its separator has no fields")
        << std::string("MSH|^~\\&|A\rPIDX|1\r") << "PID-1" << "absent";
}

void TestHl7Message::values()
{
    QFETCH(std::string, message);
    QFETCH(QString, path);
    QFETCH(QString, value);
    // Latin-1 turns each byte into one character, so bytes that form no valid text are still
    // compared one by one and shown when they differ.
    QCOMPARE(QString::fromLatin1(bytes(valueAt(message, path.toLatin1().constData()))), value);
}

// Absent, present but empty, and the HL7 null are three different things.
void TestHl7Message::absentEmptyAndNull()
{
    std::string problem;
    const auto view = MessageView::read(Standard, problem);
    QVERIFY(view);
    const auto at = [&](const char* text) { return view->at(*parseFieldPath(text, problem)); };
    // PID-11 holds two quote marks, PID-10 nothing between its separators, and the segment ends
    // before PID-12. The three states are told apart by the state, not by the text.
    QCOMPARE(at("PID-11").state, FieldValue::Null);
    // text() hands over the null as its two quote marks, so a caller that must know the difference
    // has to look at the state.
    QCOMPARE(view->text(*parseFieldPath("PID-11", problem)), std::optional<std::string>("\"\""));
    QCOMPARE(at("PID-10").state, FieldValue::Present);
    QVERIFY(at("PID-10").raw.empty());
    QCOMPARE(at("PID-12").state, FieldValue::Absent);
    // A leaf is a value without parts in this message: "DOE" is one, "DOE^JANE^Q" and a whole
    // segment are not.
    QVERIFY(at("PID-5.1").leaf);
    QVERIFY(!at("PID-5").leaf);
    QVERIFY(!at("PID").leaf);
}

void TestHl7Message::escapesBothWays_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QByteArray>("encoding"); // MSH-2
    QTest::addColumn<bool>("spaces");         // line breaks as spaces: read back with spaces
    const QByteArray standard = "^~\\&";
    QTest::newRow("plain") << QByteArray("plain") << QByteArray("plain") << standard << false;
    // The five marks in the order of the value: '|' to F, '^' to S, '~' to R, the backslash to E,
    // '&' to T. The escape character must be escaped too, or reading back would join it with what
    // follows.
    QTest::newRow("every separator") << QByteArray("a|b^c~d\\e&f")
                                     << QByteArray("a\\F\\b\\S\\c\\R\\d\\E\\e\\T\\f")
                                     << standard << false;
    // A bare CR or LF would end the segment, and the bytes 0B and 1C would open or end a frame.
    // They are written as hexadecimal escapes of one byte each.
    QTest::newRow("line ends and frame bytes")
        << QByteArray("a\rb\nc\x0b\x1c") << QByteArray("a\\X0D\\b\\X0A\\c\\X0B\\\\X1C\\")
        << standard << false;
    QTest::newRow("line ends as spaces, for a text on one line; frame bytes still hexadecimal")
        << QByteArray("a\rb\r\nc\x1c") << QByteArray("a b  c\\X1C\\") << standard << true;
    // '#' is a mark only when MSH-2 has it as a fifth character. The next row has four, and there
    // the same byte is written plain.
    QTest::newRow("the truncation character, where MSH-2 names one")
        << QByteArray("a#b") << QByteArray("a\\P\\b") << QByteArray("^~\\&#") << false;
    QTest::newRow("no truncation character: # is text")
        << QByteArray("a#b") << QByteArray("a#b") << standard << false;
    QTest::newRow("the null stays the null") << QByteArray("\"\"") << QByteArray("\"\"") << standard
                                             << false;
    QTest::newRow("bytes past ASCII") << QByteArray("caf\xc3\xa9") << QByteArray("caf\xc3\xa9")
                                      << standard << false;
}

void TestHl7Message::escapesBothWays()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, written);
    QFETCH(QByteArray, encoding);
    QFETCH(bool, spaces);
    std::string problem;
    // The marks are read from the start of an MSH segment, as a real message gives them, so a row
    // only has to name its MSH-2.
    const std::optional<Separators> marks =
        readSeparators("MSH|" + encoding.toStdString() + "|", problem);
    QVERIFY2(marks, problem.c_str());
    const std::string out =
        escaped(value.toStdString(), *marks, spaces ? LineBreaks::Spaces : LineBreaks::Hexadecimal);
    QCOMPARE(bytes(out), written);
    // Reading back gives the value itself, except that line breaks written as spaces cannot
    // return: each CR and each LF has become one space.
    QCOMPARE(bytes(unescaped(out, *marks)),
             spaces ? QByteArray(value).replace('\r', ' ').replace('\n', ' ') : value);
}

void TestHl7Message::settingValues_data()
{
    QTest::addColumn<std::string>("message");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("result");
    QTest::newRow("a field replaced") << std::string("MSH|^~\\&|A\rPID|1|X|Y\r") << "PID-2"
                                      << QByteArray("Z") << QByteArray("MSH|^~\\&|A\rPID|1|Z|Y\r");
    // "PID|1" ends at field 1. Fields 2 and 3 are added empty so that the value lands in field 4.
    QTest::newRow("fields added up to it")
        << std::string("MSH|^~\\&|A\rPID|1\r") << "PID-4" << QByteArray("Z")
        << QByteArray("MSH|^~\\&|A\rPID|1|||Z\r");
    QTest::newRow("a component of an empty field")
        << std::string("MSH|^~\\&|A\rPID|1\r") << "PID-5.3" << QByteArray("Q")
        << QByteArray("MSH|^~\\&|A\rPID|1||||^^Q\r");
    // The second repetition does not exist yet. It is started with '~', three '^' lead to
    // component 4 and one '&' to its subcomponent 2; the first repetition and the '|' after it
    // stay.
    QTest::newRow("a second repetition, subcomponent")
        << std::string("MSH|^~\\&|A\rPID|1||7^^^H|\r") << "PID-3[2].4.2" << QByteArray("X")
        << QByteArray("MSH|^~\\&|A\rPID|1||7^^^H~^^^&X|\r");
    // The marks of this message decide what is escaped and how: its '#' becomes %F% and its '@'
    // becomes %S%.
    QTest::newRow("escaped as the message writes")
        << std::string("MSH#@$%!#A\rPID#1\r") << "PID-1" << QByteArray("a#b@c")
        << QByteArray("MSH#@$%!#A\rPID#a%F%b%S%c\r");
    // The message does not end in a CR. One is put after PID before the new segment is added, and
    // the new segment gets its own.
    QTest::newRow("a segment added")
        << std::string("MSH|^~\\&|A\rPID|1") << "ZZZ-2" << QByteArray("v")
        << QByteArray("MSH|^~\\&|A\rPID|1\rZZZ||v\r");
    // One OBX is there and the third is asked for, so a bare second one is made in between.
    // Without it the new segment would be found as OBX[2].
    QTest::newRow("the third OBX made")
        << std::string("MSH|^~\\&|A\rOBX|1\r") << "OBX[3]-1" << QByteArray("3")
        << QByteArray("MSH|^~\\&|A\rOBX|1\rOBX\rOBX|3\r");
    // "A" is MSH-3 and "B" MSH-4, since MSH-1 is the separator itself. Six separators after "B"
    // pass the empty fields 5 to 9 and reach 10.
    QTest::newRow("MSH-10") << std::string("MSH|^~\\&|A|B\r") << "MSH-10" << QByteArray("C9")
                            << QByteArray("MSH|^~\\&|A|B||||||C9\r");
    // A whole segment is put in unescaped, as its separators are meant as such. The LF that ends
    // PID stays an LF.
    QTest::newRow("a whole segment, as it stands")
        << std::string("MSH|^~\\&|A\rEVN|A01\rPID|1\n") << "EVN" << QByteArray("EVN|A08|x^y")
        << QByteArray("MSH|^~\\&|A\rEVN|A08|x^y\rPID|1\n");
}

void TestHl7Message::settingValues()
{
    QFETCH(std::string, message);
    QFETCH(QString, path);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, result);
    std::string problem;
    const auto where = parseFieldPath(path.toStdString(), problem);
    QVERIFY(where);
    QVERIFY2(setValue(message, *where, value.toStdString(), problem), problem.c_str());
    QCOMPARE(bytes(message), result);
    // Where a field is named, the value is read back from the changed message; the escapes written
    // must undo to just what was given. The whole segment's row has field 0 and is checked by its
    // bytes alone.
    if (where->field > 0)
        QCOMPARE(bytes(valueAt(message, path.toLatin1().constData())), "=" + value);
}

void TestHl7Message::settingKeepsEveryOtherByte()
{
    std::string message = Standard;
    std::string problem;
    // OBX[2]-3 is the plain text "NOTE", which becomes component 1 when a second is set. The '|'
    // in the value is escaped, so the field reads "NOTE^Note\F\2" and the fields after it do not
    // move.
    QVERIFY(setValue(message, *parseFieldPath("OBX[2]-3.2", problem), "Note|2", problem));
    QCOMPARE(bytes(message), bytes(std::string(Standard).replace(Standard.find("|NOTE|"), 6,
                                                                  "|NOTE^Note\\F\\2|")));
    // The separators themselves cannot be set through a path: changing them would give the rest of
    // the message, written with the old ones, another meaning.
    QVERIFY(!setValue(message, *parseFieldPath("MSH-2", problem), "^~", problem));
    QVERIFY(!setValue(message, *parseFieldPath("MSH-1", problem), "#", problem));
    std::string notHl7 = "hello";
    QVERIFY(!setValue(notHl7, *parseFieldPath("PID-1", problem), "x", problem));
    // A text that cannot be read as a message is refused and left as it was.
    QCOMPARE(notHl7, std::string("hello"));
}

void TestHl7Message::characterSets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("invalid");
    QTest::newRow("8859/1") << "8859/1" << QByteArray("Jos\xe9") << QString("Jos\u00e9") << false;
    QTest::newRow("8859/2") << "8859/2" << QByteArray("\xa3\xf3\xbf") << QString("\u0141\u00f3\u017c") << false;
    QTest::newRow("8859/5") << "8859/5" << QByteArray("\xb8\xd2\xd0\xdd") << QString("\u0418\u0432\u0430\u043d") << false;
    QTest::newRow("8859/7") << "8859/7" << QByteArray("\xc1\xe8") << QString("\u0391\u03b8") << false;
    QTest::newRow("8859/15 has the euro") << "8859/15" << QByteArray("\xa4") << QString("\u20ac") << false;
    QTest::newRow("UNICODE UTF-8") << "UNICODE UTF-8" << QByteArray("\xc3\xa9") << QString("\u00e9") << false;
    // C3 begins a character of two bytes, but 'z' cannot be its second. Only C3 is replaced by the
    // mark U+FFFD, and the 'z' after it is kept.
    QTest::newRow("bad UTF-8 marked") << "UNICODE UTF-8" << QByteArray("a\xc3z") << QString("a\ufffdz") << true;
    QTest::newRow("ASCII refuses a high byte") << "ASCII" << QByteArray("a\xe9") << QString("a\ufffd") << true;
    // The set switches between alphabets by escape sequences: ESC $ B turns to the two-byte
    // characters, ESC ( B back to ASCII. The two bytes 24 22 between them are one character.
    QTest::newRow("ISO IR87 (JIS)") << "ISO IR87" << QByteArray("\x1b$B$\"\x1b(B") << QString("\u3042") << false;
    QTest::newRow("GB 18030-2000") << "GB 18030-2000" << QByteArray("\xc4\xe3") << QString("\u4f60") << false;
    QTest::newRow("KS X 1001") << "KS X 1001" << QByteArray("\xb0\xa1") << QString("\uac00") << false;
    QTest::newRow("BIG-5") << "BIG-5" << QByteArray("\xa4\xa4") << QString("\u4e2d") << false;
    QTest::newRow("an iconv name") << "cp1252" << QByteArray("\x80") << QString("\u20ac") << false;
}

void TestHl7Message::characterSets()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QFETCH(bool, invalid);
    std::string problem;
    const auto converter = Utf8Converter::open(name.toStdString(), problem);
    QVERIFY2(converter, problem.c_str());
    bool wasInvalid = false;
    const std::string out = converter->convert(bytes.toStdString(), wasInvalid);
    QCOMPARE(QString::fromStdString(out), text);
    QCOMPARE(wasInvalid, invalid);
    // Holds for the rows with bad input too: what cannot be converted is replaced, so the output
    // can be used as UTF-8 either way.
    QVERIFY(isUtf8(out));

    // A name that no converter knows is refused on opening, with the name in the problem, and not
    // at the first conversion.
    QVERIFY(!Utf8Converter::open("KLINGON-1", problem));
    QCOMPARE(problem, std::string("the character set KLINGON-1 is not one this system converts"));
}

void TestHl7Message::textWrittenInASet_data()
{
    QTest::addColumn<QString>("name"); // empty: a set the system does not convert
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("lost");
    QTest::newRow("8859/1") << "8859/1" << QByteArray("José") << QByteArray("Jos\xe9") << false;
    QTest::newRow("8859/2") << "8859/2" << QByteArray("Łóż") << QByteArray("\xa3\xf3\xbf") << false;
    QTest::newRow("8859/15 has the euro")
        << "8859/15" << QByteArray("€") << QByteArray("\xa4") << false;
    QTest::newRow("BIG-5") << "BIG-5" << QByteArray("中") << QByteArray("\xa4\xa4") << false;
    QTest::newRow("UNICODE UTF-8: as it is")
        << "UNICODE UTF-8" << QByteArray("é") << QByteArray("é") << false;
    QTest::newRow("8859/1 cannot hold Ł")
        << "8859/1" << QByteArray("Łx") << QByteArray("?x") << true;
    QTest::newRow("ASCII holds no é") << "ASCII" << QByteArray("é|") << QByteArray("?|") << true;
    // The bytes C3 and FF each give one '?', and the 'z' between them is kept.
    QTest::newRow("a byte that begins no character")
        << "8859/1" << QByteArray("a\xc3z\xff") << QByteArray("a?z?") << true;
    // The '?' goes after the shift back to ASCII, or it would read as half
    // a character of JIS X 0208.
    QTest::newRow("ISO IR87: shifted back before the '?'")
        << "ISO IR87" << QByteArray("あŁ") << QByteArray("\x1b$B$\"\x1b(B?") << true;
    // With no converter one '?' stands for a character, not a byte: each of the two umlauts is two
    // bytes long and gives a single '?'.
    QTest::newRow("no converter: ASCII, and '?' past it")
        << QString() << QByteArray("MÜ|ü") << QByteArray("M?|?") << true;
}

// UTF-8 text written into a set, as the listener writes its texts and the
// sender its --data values; what the set holds reads back as it was.
void TestHl7Message::textWrittenInASet()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, lost);
    std::string problem;
    // An empty name in a row stands for the case without a converter. Below it turns into a null
    // pointer, which inCharset() takes as ASCII only.
    const auto converter =
        name.isEmpty() ? std::nullopt : Utf8Converter::open(name.toStdString(), problem);
    QVERIFY2(name.isEmpty() || converter, problem.c_str());
    // Twice: the converter's state is its own again after each text.
    for (int i = 0; i < 2; ++i) {
        bool wasLost = false;
        const std::string out =
            inCharset(text.toStdString(), converter ? &*converter : nullptr, wasLost);
        QCOMPARE(QByteArray::fromStdString(out), bytes);
        QCOMPARE(wasLost, lost);
        bool invalid = false;
        // Only a text that lost nothing can come back as it was, and without a converter there is
        // nothing to read it back with.
        if (converter && !lost)
            QCOMPARE(QByteArray::fromStdString(converter->convert(out, invalid)), text);
    }
}

void TestHl7Message::readerMatchesWholeFileSplit_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("LF, several messages")
        << QByteArray("MSH|^~\\&|A\nPID|1\n\nMSH|^~\\&|B\nPID|2\n");
    // The batch and file envelope segments around a message belong to no message; the expected
    // split leaves them out on both ways of reading.
    QTest::newRow("CR LF, envelopes") << QByteArray(
        "FHS|^~\\&\r\nBHS|^~\\&\r\nMSH|^~\\&|A\r\nPID|1\r\nBTS|1\r\nFTS|1\r\n");
    // CR, LF and an empty line in one file, with an envelope in the middle and a last segment that
    // has no line break. The whole file's split decides what each of them means, and the reader
    // must agree.
    QTest::newRow("CR, runs broken by LF, an empty line, a line that is no segment")
        << QByteArray("MSH|^~\\&|A\rPID|1\rPV1|1\rMSH|^~\\&|B\rPID|2\nOBX|1\r\rnote\rNTE|1\r"
                      "FHS|x\rMSH|^~\\&|C\rPID|3");
    // The three bytes of the mark come before MSH. With a cut of 1 they reach the reader one at a
    // time, so it has to hold back until it can tell.
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBFMSH|^~\\&|A\rPID|1");
    QTest::newRow("capture of frames")
        << QByteArray("\n\x0bMSH|^~\\&|A\rPID|1\r\x1c\r\x0bMSH|^~\\&|B\r\x1c\r");
    QTest::newRow("segment before MSH") << QByteArray("PID|1\nMSH|^~\\&|A\n");
    // A line of 300,000 bytes is longer than the largest cut of 65536, so it spans several reads
    // before the first MSH is met.
    QTest::newRow("a long line before MSH, lines that are no segment")
        << "# " + QByteArray(300000, 'c') + "\r\nMSH|^~\\&|A\r\nnote\r\nPID|1\r\n--\r\nMSH|^~\\&|B\r\n";
    QTest::newRow("no message") << QByteArray("\n\n");
    QTest::newRow("long lines past a buffer")
        << QByteArray("MSH|^~\\&|A\r\nOBX|1|ED|" + QByteArray(300000, 'x') + "\r\nMSH|^~\\&|B\n");
    // Covers the ways a capture goes wrong in one file: text and a long run between frames, a
    // frame cut by the next start byte, text after a frame, and a last frame without its end.
    QTest::newRow("capture: bytes between frames past a buffer, frames cut off")
        << "\x0bMSH|^~\\&|A\rPID|1\r\x1c\r\nnotes\r\n\r\n" + QByteArray(300000, 'y')
               + "\n\r\n\x0bMSH|^~\\&|B\rPID|2\x0bMSH|^~\\&|C\r\x1c\rtail\r\x0bMSH|^~\\&|D\rPID|";
}

// The reader a message at a time gives what the whole file split at once
// gives, however its source cuts the bytes, and whether it gives each
// message where it holds it or in the caller's string.
void TestHl7Message::readerMatchesWholeFileSplit()
{
    QFETCH(QByteArray, file);
    // The split of the whole file is the measure. The rows hold no expected messages of their own;
    // what is checked is that the two ways of reading agree.
    const SplitMessages whole = splitMessages(std::string_view(file.constData(), file.size()));
    std::vector<std::string> wholeLeft;
    for (const SplitMessages::LeftOut& left : whole.left)
        wholeLeft.push_back(leftOut(left.problem, left.outside, left.leading));
    std::vector<std::string> wholeStrays;
    for (const StrayLines& strays : whole.strays)
        wholeStrays.push_back(strayKey(strays));
    // A cut of 1 parts CR from LF and an end byte from its CR at every place, 2 and 7 do so at
    // shifting ones, and 65536 gives the small files in one read. The flag says whether the
    // message is taken as a view.
    const std::pair<std::size_t, bool> ways[] = {{1, false}, {2, true},      {7, false},
                                                 {7, true},  {65536, false}, {65536, true}};
    for (const auto& [cut, views] : ways) {
        std::size_t at = 0;
        MessageReader reader = readerOf(file, cut, at);
        std::vector<std::string> messages;
        std::vector<std::string> left;
        std::vector<std::string> strays;
        std::size_t skipped = 0;
        std::string message;
        std::string problem;
        std::string failure;
        // No row needs near 100 steps. The bound makes a reader that does not come to its end fail
        // the comparison instead of running for good.
        for (int steps = 0; steps < 100; ++steps) {
            const MessageReader::Step step = nextStep(reader, views, message, problem);
            if (step == MessageReader::Step::Message) {
                messages.push_back(message);
                QVERIFY(endsAgree(message, reader.segmentEnds()));
                // A skipped message uses up a number too. After one message given and one skipped,
                // the next one given is number 3, and messages.size(), already raised, is 2 with 1
                // skipped.
                QCOMPARE(reader.number(), messages.size() + skipped);
                // The reader's stray lines belong to the message it has just given, so they are
                // read before the next step.
                if (reader.strays().count > 0)
                    strays.push_back(strayKey(reader.strays()));
                continue;
            }
            if (step == MessageReader::Step::Skipped || step == MessageReader::Step::Outside
                || step == MessageReader::Step::Leading) {
                skipped += step == MessageReader::Step::Skipped;
                // The problem string may still hold the text of an earlier step, so it is passed
                // on for a skipped message only. An empty one makes leftOut() describe the outside
                // bytes or the leading lines.
                left.push_back(leftOut(step == MessageReader::Step::Skipped ? problem : "",
                                       reader.outside(),
                                       step == MessageReader::Step::Leading ? reader.leading()
                                                                            : LeadingLines{}));
                continue;
            }
            if (step == MessageReader::Step::Failed)
                failure = problem;
            break;
        }
        QCOMPARE(messages, whole.messages);
        QCOMPARE(left, wholeLeft);
        QCOMPARE(strays, wholeStrays);
        // For a file without a message the split may give a problem where the reader simply ends.
        // The two are compared there only when the problem names a line.
        if (!whole.messages.empty() || whole.problem.starts_with("line"))
            QCOMPARE(failure, whole.problem);
    }
}

// A message past the largest is skipped, with its number, and those after
// it are read; the reader holds no more than the largest.
void TestHl7Message::readerSkipsWhatIsTooLarge()
{
    // Four messages: the second is too large by a later segment, the third by its MSH alone, and
    // the first and last are small. The reader must find the next MSH while it is passing over
    // what it does not keep.
    const std::string file = "MSH|^~\\&|A\rPID|1\rMSH|^~\\&|B\rOBX|1|" + std::string(5000, 'x')
                             + "\rNTE|1\rMSH|" + std::string(3000, 'y') + "\rMSH|^~\\&|D\r";
    std::string_view rest = file;
    MessageReader reader(
        [&](char* buffer, std::size_t size) {
            // The view rest shrinks from the front as bytes are handed out. When it is empty, n is
            // 0 and the reader sees the end.
            const std::size_t n = std::min(size, rest.size());
            std::memcpy(buffer, rest.data(), n);
            rest.remove_prefix(n);
            return std::ptrdiff_t(n);
        },
        1000);
    std::string message;
    std::string problem;
    QCOMPARE(reader.next(message, problem), MessageReader::Step::Message);
    QCOMPARE(message, std::string("MSH|^~\\&|A\rPID|1\r"));
    QCOMPARE(reader.next(message, problem), MessageReader::Step::Skipped);
    QCOMPARE(problem, std::string("message 2: more than 1000 bytes; skipped"));
    QCOMPARE(reader.next(message, problem), MessageReader::Step::Skipped);
    QCOMPARE(problem, std::string("message 3: more than 1000 bytes; skipped"));
    QCOMPARE(reader.next(message, problem), MessageReader::Step::Message);
    QCOMPARE(message, std::string("MSH|^~\\&|D\r"));
    // The two that were skipped have kept their numbers, so the last message is the fourth in the
    // file although it is the second one given.
    QCOMPARE(reader.number(), std::size_t(4));
    QCOMPARE(reader.next(message, problem), MessageReader::Step::End);
}

void TestHl7Message::comparing_data()
{
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<QByteArray>("lines"); // each difference, prefixed "m"
    const QByteArray standard = "MSH|^~\\&|A\r";
    const QByteArray other = "MSH#$%*@#A\r"; // field #, component $, repetition %, escape *, sub @
    // The same text in other separators or escapes: no difference.
    QTest::newRow("\\F\\ against the other's plain |")
        << standard + "PID|1||||O\\F\\B^J\r" << other + "PID#1####O|B$J\r" << QByteArray();
    // PID-5 is escaped on the first side and plain on the other, PID-6 the other way round. Both
    // sides read as a|b^c~d\e&f and x#y$z%w*v@u.
    QTest::newRow("each separator escaped against the other's plain bytes")
        << standard + "PID|1||||a\\F\\b\\S\\c\\R\\d\\E\\e\\T\\f|x#y$z%w*v@u\r"
        << other + "PID#1####a|b^c~d\\e&f#x*F*y*S*z*R*w*E*v*T*u\r" << QByteArray();
    QTest::newRow("in a subcomponent")
        << standard + "PID|1||||DOE&V\\T\\W^J\r" << other + "PID#1####DOE@V&W$J\r" << QByteArray();
    QTest::newRow("a hexadecimal escape against its letter")
        << standard + "PID|1||||\\X4D\\X\r" << standard + "PID|1||||MX\r" << QByteArray();
    // The .br escape and the hexadecimal 0A both read as a line feed, so the texts are equal
    // though their bytes are not.
    QTest::newRow("a line break written two ways")
        << standard + "NTE|1||a\\.br\\b\r" << standard + "NTE|1||a\\X0A\\b\r" << QByteArray();
    // Only the first message names '#' as its truncation character, and there the P escape stands
    // for it. In the other message '#' is plain text, and the two values come out the same.
    QTest::newRow("\\P\\ against the truncation character's text")
        << QByteArray("MSH|^~\\&#|A\rPID|1||||a\\P\\b\r") << standard + "PID|1||||a#b\r"
        << QByteArray();
    // Texts that differ, shown with each one's escapes undone.
    QTest::newRow("a text that differs, each read by its own escapes")
        << standard + "PID|1||||O\\F\\B^J\r" << other + "PID#1####O|C$J\r"
        << QByteArray("m: PID-5.1: \"O|B\" -> \"O|C\"\n");
    // The bytes of the two fields are identical, yet the F escape is '|' in the first message and
    // '#' in the second. A comparison of raw bytes would miss the difference.
    QTest::newRow("\\F\\ is each message's own field separator")
        << standard + "PID|1||||a\\F\\b\r" << QByteArray("MSH#^~\\&#A\rPID#1####a\\F\\b\r")
        << QByteArray("m: PID-5: \"a|b\" -> \"a#b\"\n");
    // The second message has no truncation character, so its P escape stands as written. The
    // report doubles each backslash in the texts it quotes.
    QTest::newRow("\\P\\ is the truncation character only where MSH-2 names one")
        << QByteArray("MSH|^~\\&#|A\rPID|1||||a\\P\\b\r") << standard + "PID|1||||a\\P\\b\r"
        << QByteArray("m: PID-5: \"a#b\" -> \"a\\\\P\\\\b\"\n");
    // '^' is a separator in the first message and plain text in the second. There the field is the
    // single component "A^B", and the first message's second component has no partner.
    QTest::newRow("the same bytes in other separators, split otherwise")
        << standard + "PID|1||||A^B\r" << other + "PID#1####A^B\r"
        << QByteArray("m: PID-5.1: \"A\" -> \"A^B\"\nm: PID-5.2: \"B\" -> absent\n");
    // The H escape stands for no text and is kept with each message's own escape character, so the
    // two sides differ in that character.
    QTest::newRow("a sequence the reader keeps compares as it stands")
        << standard + "OBX|1||||\\H\\J\r" << other + "OBX#1####*H*J\r"
        << QByteArray("m: OBX-5: \"\\\\H\\\\J\" -> \"*H*J\"\n");
    // The null is a state of the value, not its text: against the two
    // quotes written in hexadecimal, it differs, though both print "".
    QTest::newRow("the HL7 null is not the text of two quotes")
        << standard + "PID|1||||\"\"\r" << standard + "PID|1||||\\X2222\\\r"
        << QByteArray("m: PID-5: \"\\\"\\\"\" -> \"\\\"\\\"\"\n");
    // Segments of one name are aligned as diff aligns lines: by the most
    // that are the same, changed in place where that is as good.
    QTest::newRow("segments of one name shifted by one: one added, one gone")
        << standard + "OBX|1||A\rOBX|1||B\rOBX|1||C\rOBX|1||D\r"
        << standard + "OBX|1||X\rOBX|1||A\rOBX|1||B\rOBX|1||C\r"
        << QByteArray("m: OBX: only in B: \"OBX|1||X\"\nm: OBX[4]: only in A: \"OBX|1||D\"\n");
    // Three segments changed in place are preferred here to one added and one gone. With four
    // segments, as in the row above, the choice falls the other way; the two rows mark where it
    // turns.
    QTest::newRow("shifted, but as good changed in place: changed")
        << standard + "OBX|1||A\rOBX|1||B\rOBX|1||C\r"
        << standard + "OBX|1||X\rOBX|1||A\rOBX|1||B\r"
        << QByteArray("m: OBX-3: \"A\" -> \"X\"\nm: OBX[2]-3: \"B\" -> \"A\"\n"
                      "m: OBX[3]-3: \"C\" -> \"B\"\n");
    // A segment without a partner is quoted as its own message writes it, with '#' here. The PID
    // segments are equal once their escapes are undone and give no line.
    QTest::newRow("a segment on one side only, in other separators")
        << standard + "PID|1||||O\\F\\B\r" << other + "PID#1####O|B\rNTE#1##x\r"
        << QByteArray("m: NTE: only in B: \"NTE#1##x\"\n");
}

// Both ways round: the same text is the same from either side.
void TestHl7Message::comparing()
{
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    QFETCH(QByteArray, lines);
    std::string problem;
    // The views read the text in place, so the strings are kept in variables that live as long as
    // the views do.
    const std::string x = a.toStdString();
    const std::string y = b.toStdString();
    const std::optional<MessageView> va = MessageView::read(x, problem);
    QVERIFY2(va, problem.c_str());
    const std::optional<MessageView> vb = MessageView::read(y, problem);
    QVERIFY2(vb, problem.c_str());
    std::string out;
    const std::size_t written = compareMessages({*va, {}}, {*vb, {}}, {}, "m", out);
    QCOMPARE(bytes(out), lines);
    // The number returned is that of the differences, and each has one line, so it must equal the
    // line feeds expected.
    QCOMPARE(written, std::size_t(lines.count('\n')));
    if (lines.isEmpty()) {
        // The output string is handed over again as it was left. It was empty for equal messages
        // and must still be empty afterwards.
        QCOMPARE(compareMessages({*vb, {}}, {*va, {}}, {}, "m", out), std::size_t(0));
        QCOMPARE(bytes(out), QByteArray());
    }
}

void TestHl7Message::readerReadsACaptureFrameByFrame_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<std::size_t>("largest");
    QTest::addColumn<QStringList>("steps");
    const std::size_t any = std::numeric_limits<std::size_t>::max();

    // The messages end at the end byte without a CR of their own. The reader adds one, so "MSH|A"
    // is given as "MSH|A\r".
    QTest::newRow("line breaks alone between frames are nothing")
        << QByteArray("\r\n\x0bMSH|A\x1c\r\n\r\n\x0bMSH|B\x1c\r\n") << any
        << QStringList{"message MSH|A\r", "message MSH|B\r"};
    // The run is one item although a line break stands inside it. "OBX|1|TX|lost" has 13 bytes, CR
    // LF 2 and "result" 6, which makes the 21; the breaks before and after are not counted.
    QTest::newRow("bytes between frames: in no message, one run, without the breaks around it")
        << QByteArray("\x0bMSH|A\rPID|1\r\x1c\r\r\nOBX|1|TX|lost\r\nresult\r\n\x0bMSH|B\r\x1c\r")
        << any
        << QStringList{"message MSH|A\rPID|1\r",
                       "outside after 1, 21 bytes: OBX|1|TX|lost\r\nresult", "message MSH|B\r"};
    // After 0 means before any message. A space and a tab are no line breaks, so they are counted,
    // while the LF after "EOF" is not.
    QTest::newRow("bytes before the first frame and after the last")
        << QByteArray(" \t\x0bMSH|A\x1c\rEOF\n") << any
        << QStringList{"outside after 0, 2 bytes:  \t", "message MSH|A\r",
                       "outside after 1, 3 bytes: EOF"};
    // The size tells the full 300 bytes, but the text is cut to OutsideHead of them, so a long run
    // needs no more memory than its beginning.
    QTest::newRow("a run past what is shown: its first bytes kept, all counted")
        << "\x0bMSH|A\x1c\r" + QByteArray(300, 'x') + "\x0bMSH|B\x1c\r" << any
        << QStringList{"message MSH|A\r",
                       "outside after 1, 300 bytes: " + QString(MessageReader::OutsideHead, 'x'),
                       "message MSH|B\r"};
    QTest::newRow("an end byte with no CR after it ends its frame")
        << QByteArray("\x0bMSH|A\x1c\x0bMSH|B\x1c") << any
        << QStringList{"message MSH|A\r", "message MSH|B\r"};
    QTest::newRow("the last frame with no end is left out")
        << QByteArray("\x0bMSH|A\x1c\r\x0bMSH|B\rPID|1\rOBX|1|TX|cut he") << any
        << QStringList{"message MSH|A\r",
                       "message 2: its frame has no end: the capture is cut off; skipped"};
    // The last line is complete, yet nothing shows that the frame was. A message in a capture
    // counts as whole only once its end byte has come.
    QTest::newRow("cut off after a whole segment: no end all the same")
        << QByteArray("\x0bMSH|A\rPID|1\r") << any
        << QStringList{"message 1: its frame has no end: the capture is cut off; skipped"};
    QTest::newRow("a start byte in a frame cuts it; the new frame is read")
        << QByteArray("\x0bMSH|A\rPID|1\r\x0bMSH|B\rPID|2\r\x1c\r") << any
        << QStringList{"message 1: its frame has no end: the capture is cut off; skipped",
                       "message MSH|B\rPID|2\r"};
    // The second MSH ends the first message, which is therefore complete. What the cut takes away
    // belongs to the second, and only that one is left out.
    QTest::newRow("two messages in a frame cut off: the first is whole")
        << QByteArray("\x0bMSH|A\rMSH|B\rPID|2\r") << any
        << QStringList{"message MSH|A\r",
                       "message 2: its frame has no end: the capture is cut off; skipped"};
    QTest::newRow("an empty frame and a start byte alone at the end hold no message")
        << QByteArray("\x0bMSH|A\x1c\r\x0b\r\x1c\r\x0b") << any << QStringList{"message MSH|A\r"};
    // The first message is both past 50 bytes and without its end. The first reason has been said
    // by the time the frame is cut, and the second must not be added for the same message.
    QTest::newRow("a message too large in a frame cut off is said once")
        << "\x0bMSH|A\rOBX|" + QByteArray(100, 'x') + "\r\x0bMSH|B\x1c\r" << std::size_t(50)
        << QStringList{"message 1: more than 50 bytes; skipped", "message MSH|B\r"};
    // This is a failure and not a skip: the third frame is not read, although it would be valid.
    // The next step after it is the end, as the test's loop asks once more.
    QTest::newRow("a frame whose first segment is no MSH: the file is no messages")
        << QByteArray("\x0bMSH|A\x1c\r\x0bPID|2\x1c\r\x0bMSH|C\x1c\r") << any
        << QStringList{"message MSH|A\r",
                       "failed: the frame after message 1: a segment before its MSH"};
}

// Each frame's message is its own, whatever lies between frames; what is
// left out is said in the file's order, with the message it follows.
void TestHl7Message::readerReadsACaptureFrameByFrame()
{
    QFETCH(QByteArray, file);
    QFETCH(std::size_t, largest);
    QFETCH(QStringList, steps);
    // One byte at a time and all in one read; a frame's marks must be found wherever a read stops.
    for (const std::size_t cut : {std::size_t(1), std::size_t(65536)}) {
        std::size_t at = 0;
        MessageReader reader = readerOf(file, cut, at, largest);
        QStringList given;
        std::string message;
        std::string problem;
        // Reads until the end. The limit of 20 is more than any row lists, so a reader that
        // repeats itself fails the comparison and does not loop on.
        for (MessageReader::Step step;
             given.size() < 20
             && (step = reader.next(message, problem)) != MessageReader::Step::End;) {
            const std::string said = step == MessageReader::Step::Message  ? "message " + message
                                     : step == MessageReader::Step::Failed ? "failed: " + problem
                                     : step == MessageReader::Step::Skipped
                                         ? problem
                                         : leftOut({}, reader.outside());
            given << QString::fromLatin1(said.data(), qsizetype(said.size()));
        }
        QCOMPARE(given, steps);
    }
}

// Makes the enumeration known to Qt's meta-type system, which lets it be a column of test data. It
// has to stand at file scope, ahead of the first use as a column.
Q_DECLARE_METATYPE(MessageReader::Strays)

void TestHl7Message::readerSaysLinesThatAreNoSegment_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<MessageReader::Strays>("strays");
    QTest::addColumn<std::size_t>("largest");
    QTest::addColumn<QStringList>("steps");
    const auto kept = MessageReader::Strays::Kept;
    const auto leftOut = MessageReader::Strays::LeftOut;
    const std::size_t any = std::numeric_limits<std::size_t>::max();

    QTest::newRow("a comment before the first MSH: skipped, said once, before the message")
        << QByteArray("# exported 2026-12-16\nMSH|^~\\&|A\nPID|1\n") << kept << any
        << QStringList{"leading 1 from line 1 to 1: # exported 2026-12-16",
                       "message MSH|^~\\&|A\rPID|1\r"};
    QTest::newRow("lines before the first MSH: empty lines and envelopes are nothing")
        << QByteArray("FHS|^~\\&\r\n\r\nEVN|A01\r\n\r\nnotes\r\nMSH|^~\\&|A\r\n# later\r\n") << kept
        << any
        << QStringList{"leading 2 from line 3 to 5: EVN|A01",
                       "message MSH|^~\\&|A\r# later\r strays 1 from line 7 to 7 of 1: # later"};
    QTest::newRow("a line that is no segment stays in its message when kept")
        << QByteArray("MSH|^~\\&|A\rthis is a note\rPID|1\rab|x\rMSH|^~\\&|B\r") << kept << any
        << QStringList{"message MSH|^~\\&|A\rthis is a note\rPID|1\rab|x\r"
                       " strays 2 from line 2 to 4 of 1: this is a note",
                       "message MSH|^~\\&|B\r"};
    // The same file as above with the other setting. The two lines are gone from the message, but
    // what is said of them does not change.
    QTest::newRow("and is left out when asked")
        << QByteArray("MSH|^~\\&|A\rthis is a note\rPID|1\rab|x\rMSH|^~\\&|B\r") << leftOut
        << any
        << QStringList{"message MSH|^~\\&|A\rPID|1\r strays 2 from line 2 to 4 of 1: this is a note",
                       "message MSH|^~\\&|B\r"};
    // The check is one of form, not of known names: "abc" passes in small letters and "NTE"
    // without any field. "PID-1" fails, since its fourth character is not the field separator.
    QTest::newRow("a segment: three letters or digits, then the field separator or nothing")
        << QByteArray("MSH|^~\\&|A\rZ01|x\rabc|y\rNTE\rPID-1\r") << leftOut << any
        << QStringList{"message MSH|^~\\&|A\rZ01|x\rabc|y\rNTE\r strays 1 from line 5 to 5 of 1: PID-1"};
    // In the first message '#' separates fields, so "PID|1" is no segment there. The next MSH
    // brings '|' back, and the same form is then a segment.
    QTest::newRow("the field separator is the message's own")
        << QByteArray("MSH#^~\\&#A\rPID|1\rPID#2\rMSH|^~\\&|B\rPID|3\r") << leftOut << any
        << QStringList{"message MSH#^~\\&#A\rPID#2\r strays 1 from line 2 to 2 of 1: PID|1",
                       "message MSH|^~\\&|B\rPID|3\r"};
    QTest::newRow("in a capture's frame too")
        << QByteArray("\x0bMSH|^~\\&|A\r-- cut here --\rPID|1\r\x1c\r") << leftOut << any
        << QStringList{"message MSH|^~\\&|A\rPID|1\r strays 1 from line 2 to 2 of 1: -- cut here --"};
    // The lines before the first MSH are said first, even though the message they stand before is
    // then passed over as too large.
    QTest::newRow("a first message too large is skipped after the lines before it are said")
        << "note\nMSH|^~\\&|A\nOBX|" + QByteArray(100, 'x') + "\nMSH|^~\\&|B\n" << kept
        << std::size_t(50)
        << QStringList{"leading 1 from line 1 to 1: note", "message 1: more than 50 bytes; skipped",
                       "message MSH|^~\\&|B\r"};
    // Without an MSH there is no message for the lines to come before, so the first step is
    // already the end.
    QTest::newRow("no MSH at all: nothing said but the end")
        << QByteArray("just some notes\nand more\n") << kept << any << QStringList{};
}

// Lines before a file's first MSH are left out and said once, before its
// first message; a message's lines that are no segment are said with it,
// kept or left out as the reader is told; whatever the reads' sizes.
void TestHl7Message::readerSaysLinesThatAreNoSegment()
{
    QFETCH(QByteArray, file);
    QFETCH(MessageReader::Strays, strays);
    QFETCH(std::size_t, largest);
    QFETCH(QStringList, steps);
    for (const std::size_t cut : {std::size_t(1), std::size_t(65536)}) {
        std::size_t at = 0;
        // Built here and not with readerOf(), because the choice between keeping and leaving out
        // lines is passed as a third argument.
        MessageReader reader(
            [&file, cut, &at](char* buffer, std::size_t size) {
                const std::size_t n = std::min({size, cut, std::size_t(file.size()) - at});
                std::memcpy(buffer, file.constData() + at, n);
                at += n;
                return std::ptrdiff_t(n);
            },
            largest, strays);
        QStringList given;
        std::string message;
        std::string problem;
        for (MessageReader::Step step;
             given.size() < 20
             && (step = reader.next(message, problem)) != MessageReader::Step::End;) {
            // Serves the skipped and failed steps, whose text is the problem itself; the branches
            // below replace it for leading lines and for messages.
            std::string said = problem;
            if (step == MessageReader::Step::Leading) {
                const LeadingLines& leading = reader.leading();
                said = "leading " + std::to_string(leading.count) + " from line "
                       + std::to_string(leading.first) + " to " + std::to_string(leading.last)
                       + ": " + leading.head;
            } else if (step == MessageReader::Step::Message) {
                said = "message " + message;
                const StrayLines& lines = reader.strays();
                // The stray lines are added only where there are some, so a message without them
                // is compared by its text alone.
                if (lines.count > 0)
                    said += " strays " + std::to_string(lines.count) + " from line "
                            + std::to_string(lines.line) + " to " + std::to_string(lines.last)
                            + " of " + std::to_string(lines.message)
                            + ": " + lines.head;
            }
            given << QString::fromLatin1(said.data(), qsizetype(said.size()));
        }
        QCOMPARE(given, steps);
    }
}

// Reading and comparing messages needs no window, so the tests run with a plain QCoreApplication
// and without a display.
QTEST_GUILESS_MAIN(TestHl7Message)
#include "tst_hl7message.moc"
