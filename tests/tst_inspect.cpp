// obrantis-inspect as a user runs it: on files in a folder of its own,
// its standard output, standard error and exit status.

#include "runprogram.h"
#include "scratchfolder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTest>

#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// Runs obrantis-inspect as a child process over small HL7 messages built here and checks its exit
// status, standard output and standard error. Qt Test calls init() before each test function and
// each data row, so a case starts in a new scratch folder. write() puts the case's files there,
// then inspect() or inspectOnTerminal() runs the program with that folder as its working
// directory; output therefore names files as the arguments do. Most cases are rows of runs_data(),
// which runs() carries out one by one. The separate functions cover the shown forms, colour and a
// size limit.
const char* const Inspect = OBRANTIS_INSPECT;

// name -> content; a name ending in / is a folder.
using Files = QList<QPair<QString, QByteArray>>;

const QByteArray Adt = "MSH|^~\\&|LAB|HOSP|EHR|HOSP|20260101120000||ADT^A01^ADT_A01|C1|P|2.5.1\r"
                       "PID|1||12345^^^HOSP^MR~67890^^^CITY||DOE^JANE^Q||19800101|F|||\"\"\r"
                       "NTE|1||a\\T\\b\\.br\\c\tTAB\\E\\\r"
                       "OBX|1|NM|GLU^Glucose^L||5.4|mmol/L\r"
                       "OBX|2|NM|K^Potassium^L||4.1|mmol/L\r";

// Makes a variant of Adt by text replacement. Since replace() changes all occurrences, the marks
// "|C1|", "DOE^" and "|F|" must each stand once in Adt: in MSH-10, PID-5 and PID-8. The family may
// carry separators of its own: "DOE&X" gives PID-5.1 a second subcomponent.
QByteArray adt(const char* id, const char* family, const char* sex = "F")
{
    // The copy is what replace() edits; Adt itself is const. The replacements run in order over
    // the text already changed, so an id of "F" would be caught by the last one when sex is "M".
    return QByteArray(Adt)
        .replace("|C1|", QByteArray("|") + id + "|")
        .replace("DOE^", QByteArray(family) + "^")
        .replace("|F|", QByteArray("|") + sex + "|");
}

// The message as a capture holds it, in an MLLP frame.
QByteArray framed(const QByteArray& message)
{
    // The start is byte 0x0B, the end 0x1C and a CR. The message keeps its own last CR, so a
    // framed Adt ends CR, 0x1C, CR. Rows about a frame cut off put "\x0b" in front by hand and
    // leave out the end.
    return "\x0b" + message + "\x1c\r";
}

} // namespace

// Qt Test runs the private slots as tests, save the names it reserves: init(), and those ending in
// _data, which fill the table for the slot of the same name without the ending. The helpers are
// therefore not slots, or they would be taken for tests.
class TestInspect : public QObject {
    Q_OBJECT
private slots:
    void init();
    void runs_data();
    void runs();
    void showsNamesByVersion_data();
    void showsNamesByVersion();
    void showsAsJson();
    void colourOnlyWhenAsked();
    void colourOnATerminal_data();
    void colourOnATerminal();
    void aLargeSegmentIsSkippedAndTheRestRead();

private:
    void write(const Files& files);
    // obrantis-inspect run in the test's folder.
    ProgramOutcome inspect(const QStringList& arguments, const QByteArray& input = {});
    // obrantis-inspect with its standard output on a terminal (a
    // pseudo-terminal of the test's own) and settings (NAME=VALUE, or NAME
    // to leave it out) in its environment: what it wrote there, or
    // nothing when it did not end in time.
    QByteArray inspectOnTerminal(const QStringList& arguments, const QStringList& settings);

    // The folder of the running case. It is null until the first init(), so write() and the two
    // inspect functions may be used only from within a test.
    std::unique_ptr<ScratchFolder> folder;
};

void TestInspect::init()
{
    // The new folder is made before the assignment destroys the one of the case before, so no file
    // of an earlier row can reach a later one.
    folder = std::make_unique<ScratchFolder>();
}

void TestInspect::write(const Files& files)
{
    // Adds to what the folder holds already: showsAsJson() calls this three times in one test,
    // with a different name each time.
    for (const auto& [name, content] : files)
        folder->file(name, content);
}

ProgramOutcome TestInspect::inspect(const QStringList& arguments, const QByteArray& input)
{
    // The working directory makes relative arguments such as "a.hl7" work, and the expected output
    // can hold them as they are, with no path of the machine in it. With no input given, standard
    // input is empty.
    return runProgram(Inspect, arguments, input,
                      {.workingDirectory = folder->path(), .limitMs = 60000});
}

void TestInspect::runs_data()
{
    // A row gives its values in the order of these columns and in exactly their types. Text for a
    // QByteArray column has to be wrapped in QByteArray: Qt Test stores a bare literal as a
    // QString, which does not fit the column.
    QTest::addColumn<Files>("files");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    // 0 when something matched or a comparison found no difference; 1 when nothing matched or
    // something differs; 2 for wrong usage or input that could not be read in full. A 2 stands
    // even when other messages were printed, while a warning leaves the status as it was.
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err"); // a part of standard error; empty: none at all

    // Two messages in one file with nothing between them: the second begins at its MSH. They
    // differ in MSH-10 (C1, C2), family name (DOE, ROE) and sex (F, M), which is how the rows tell
    // them apart.
    const Files two{{"a.hl7", adt("C1", "DOE") + adt("C2", "ROE", "M")}};
    // A line is the file, the message's number in it, then a column for each -f. PID-3.1 with no
    // repetition named takes the first, 12345. PID-5 has components, so it comes whole with its
    // separators. ZZZ-1 is absent and gives an empty column; PID-11 gives its two quotes, so
    // absent and null stay apart.
    QTest::newRow("fields as TSV: decoded leaves, parts as they stand, absent, null")
        << two << QStringList{"-f", "PID-3.1", "-f", "PID-3[2].4", "-f",   "PID-5",
                              "-f", "ZZZ-1",   "-f", "PID-11",     "a.hl7"}
        << QByteArray() << 0
        << QByteArray("a.hl7\t1\t12345\tCITY\tDOE^JANE^Q\t\t\"\"\n"
                      "a.hl7\t2\t12345\tCITY\tROE^JANE^Q\t\t\"\"\n")
        << QByteArray();
    // PID-3[1].1 means the same as PID-3.1, yet the header must keep the form the user typed.
    QTest::newRow("--header: a first line of the columns, each path as written")
        << two << QStringList{"--header", "-f", "PID-3[1].1", "-f", "ZZZ-1", "a.hl7"}
        << QByteArray() << 0
        << QByteArray("file\tmessage\tPID-3[1].1\tZZZ-1\n"
                      "a.hl7\t1\t12345\t\n"
                      "a.hl7\t2\t12345\t\n")
        << QByteArray();
    // A reader of the table still gets its columns when no line follows; only the status tells
    // that nothing matched.
    QTest::newRow("--header when none matched: the line alone, 1")
        << two << QStringList{"--header", "--where", "PID-8=U", "-f", "PID-5", "a.hl7"}
        << QByteArray() << 1 << QByteArray("file\tmessage\tPID-5\n") << QByteArray();
    // A separator past ASCII splits UTF-8 text inside a character: the part
    // after it is no UTF-8 of its own, and reads as shown text reads it.
    const QByteArray splitText = "MSH\xc3\x9c~\\&\xc3\xa9LAB\xc3\xa9H\xc3\xa9" "ADT\xc3\xa9"
                                 "C1\xc3\xa9P\xc3\xa9" "2.5\rPID\xc3\xa9" "1\xc3\xa9" "AB\r";
    // The byte after MSH, 0xC3, is the field separator. It is also the first half of each two-byte
    // character here, so PID-2 is left with 0xA9 and "AB", and the stray 0xA9 is shown as U+FFFD,
    // the bytes EF BF BD. The literals in splitText are broken before "AB" and the like because a
    // hex escape would take those letters as more digits.
    QTest::newRow("a separator past ASCII: each value still UTF-8")
        << Files{{"s.hl7", splitText}} << QStringList{"-f", "PID-2", "-f", "MSH-3", "s.hl7"}
        << QByteArray() << 0 << QByteArray("s.hl7\t1\t\xef\xbf\xbd" "AB\t\xef\xbf\xbdLAB\n")
        << QByteArray();
    QTest::newRow("TSV escapes tab, line break and backslash")
        << two << QStringList{"-f", "NTE-3", "-f", "MSH-2", "a.hl7"} << QByteArray() << 0
        << QByteArray("a.hl7\t1\ta&b\\nc\\tTAB\\\\\t^~\\\\&\n"
                      "a.hl7\t2\ta&b\\nc\\tTAB\\\\\t^~\\\\&\n")
        << QByteArray();
    // The lengths matter. Decoded, NTE-3 has 11 bytes with the tab at offset 10, NTE-4 has a
    // backslash at offset 8, NTE-5 a line break at offset 8, and NTE-6 is 16 bytes with nothing to
    // escape. A search that goes eight bytes at a time has to find what lies past its first block.
    QTest::newRow("TSV escapes in long values: in the last bytes, the second eight, none")
        << Files{{"t.hl7", "MSH|^~\\&|A\rNTE|1||0123456789\t|abcdefgh\\E\\x|01234567\\.br\\|"
                           "0123456789abcdef\r"}}
        << QStringList{"-f", "NTE-3", "-f", "NTE-4", "-f", "NTE-5", "-f", "NTE-6", "t.hl7"}
        << QByteArray() << 0
        << QByteArray("t.hl7\t1\t0123456789\\t\tabcdefgh\\\\x\t01234567\\n\t0123456789abcdef\n")
        << QByteArray();
        // JSON keeps apart what TSV shows as an empty column and a null: ZZZ-1 is JSON's null,
        // while the HL7 null in PID-11 is a string of two quotes. The keys inside "fields" follow
        // the options and are not sorted.
        QTest::newRow("fields as JSON, absent as null, in the order of -f")
        << two << QStringList{"--json", "-f", "OBX[2]-3.2", "-f", "ZZZ-1", "-f", "PID-11", "a.hl7"}
        << QByteArray() << 0
        << QByteArray("{\"fields\":{\"OBX[2]-3.2\":\"Potassium\",\"ZZZ-1\":null,"
                      "\"PID-11\":\"\\\"\\\"\"},\"file\":\"a.hl7\",\"message\":1}\n"
                      "{\"fields\":{\"OBX[2]-3.2\":\"Potassium\",\"ZZZ-1\":null,"
                      "\"PID-11\":\"\\\"\\\"\"},\"file\":\"a.hl7\",\"message\":2}\n")
        << QByteArray();
    // A JSON object should not hold a key twice. PID-5.1 is asked for before and after MSH-10, and
    // keeps its first place.
    QTest::newRow("JSON: a path given twice is one key, where it was first given")
        << Files{{"o.hl7", adt("C1", "DOE")}}
        << QStringList{"--json", "-f", "PID-5.1", "-f", "MSH-10", "-f", "PID-5.1", "o.hl7"}
        << QByteArray() << 0
        << QByteArray("{\"fields\":{\"PID-5.1\":\"DOE\",\"MSH-10\":\"C1\"},\"file\":\"o.hl7\","
                      "\"message\":1}\n")
        << QByteArray();
    QTest::newRow("JSON keys as the paths were written")
        << two << QStringList{"--json", "-f", "OBX[1]-5", "-f", "PID-3[1].1", "a.hl7"}
        << QByteArray() << 0
        << QByteArray("{\"fields\":{\"OBX[1]-5\":\"5.4\",\"PID-3[1].1\":\"12345\"},"
                      "\"file\":\"a.hl7\",\"message\":1}\n"
                      "{\"fields\":{\"OBX[1]-5\":\"5.4\",\"PID-3[1].1\":\"12345\"},"
                      "\"file\":\"a.hl7\",\"message\":2}\n")
        << QByteArray();
    // With no file named, the messages come from standard input, and those two words stand where
    // the file's name would.
    QTest::newRow("standard input") << Files{} << QStringList{"-f", "MSH-10"} << adt("S1", "DOE")
                                    << 0 << QByteArray("standard input\t1\tS1\n") << QByteArray();
    QTest::newRow("where =") << two << QStringList{"--where", "PID-8=M", "-f", "MSH-10", "a.hl7"}
                             << QByteArray() << 0 << QByteArray("a.hl7\t2\tC2\n") << QByteArray();
    // An absent value compares as empty text: it is not "x", so both messages are counted, and in
    // the next row it equals the nothing after "=".
    QTest::newRow("where != holds for an absent value")
        << two << QStringList{"--where", "ZZZ-1!=x", "--count", "a.hl7"} << QByteArray() << 0
        << QByteArray("2\n") << QByteArray();
    QTest::newRow("where PATH= holds for an absent value")
        << two << QStringList{"--where", "ZZZ-1=", "--count", "a.hl7"} << QByteArray() << 0
        << QByteArray("2\n") << QByteArray();
    // "O.$" finds the end of both DOE and ROE, and "^Glu" the first OBX's Glucose, so both
    // messages pass both conditions.
    QTest::newRow("where ~ is searched anywhere, all must hold")
        << two
        << QStringList{"--where", "PID-5.1~O.$", "--where", "OBX-3.2~^Glu", "-f", "MSH-10", "a.hl7"}
        << QByteArray() << 0 << QByteArray("a.hl7\t1\tC1\na.hl7\t2\tC2\n") << QByteArray();
    // The file holds a\T\b; only the decoded text holds a&b, so a match on the bytes as read would
    // count 0.
    QTest::newRow("where compares decoded values")
        << two << QStringList{"--where", "NTE-3~a&b", "--count", "a.hl7"} << QByteArray() << 0
        << QByteArray("2\n") << QByteArray();
    QTest::newRow("none matched: 1") << two << QStringList{"--where", "PID-8=U", "a.hl7"}
                                     << QByteArray() << 1 << QByteArray() << QByteArray();
    const Files one{{"o.hl7", adt("C1", "DOE")}};
    // Paths that share OBX[*] move together, so a code and its value come from the same segment.
    // MSH-10 has one value and is repeated on both lines; otherwise a line could not be traced to
    // its message.
    QTest::newRow("every OBX a line, its code beside its value, one value's paths repeated")
        << two << QStringList{"-f", "MSH-10", "-f", "OBX[*]-3.2", "-f", "OBX[*]-5", "a.hl7"}
        << QByteArray() << 0
        << QByteArray("a.hl7\t1\tC1\tGlucose\t5.4\na.hl7\t1\tC1\tPotassium\t4.1\n"
                      "a.hl7\t2\tC2\tGlucose\t5.4\na.hl7\t2\tC2\tPotassium\t4.1\n")
        << QByteArray();
    // The bracket holds a condition: of the OBX segments, the one whose field 3, component 2 is
    // Potassium. That is the second, so the answer is 4.1 and not the first's 5.4.
    QTest::newRow("the OBX that holds the potassium, not the first")
        << one << QStringList{"--where", "OBX[*]-3.2~Potassium", "-f", "OBX[3.2=Potassium]-5", "o.hl7"}
        << QByteArray() << 0 << QByteArray("o.hl7\t1\t4.1\n") << QByteArray();
    // The path with a condition is not repeated as a path of one value would be. It finds 12345
    // alone, so its column on the second line, that of 67890, stays empty.
    QTest::newRow("every identifier a line, one chosen by its type")
        << one << QStringList{"-f", "PID-3[*].1", "-f", "PID-3[*].4", "-f", "PID-3[5=MR].1", "o.hl7"}
        << QByteArray() << 0 << QByteArray("o.hl7\t1\t12345\tHOSP\t12345\no.hl7\t1\t67890\tCITY\t\n")
        << QByteArray();
    QTest::newRow("one path of several between paths of one value: theirs on every line")
        << two << QStringList{"-f", "MSH-10", "-f", "OBX[*]-5", "-f", "PID-5.1", "a.hl7"}
        << QByteArray() << 0
        << QByteArray("a.hl7\t1\tC1\t5.4\tDOE\na.hl7\t1\tC1\t4.1\tDOE\n"
                      "a.hl7\t2\tC2\t5.4\tROE\na.hl7\t2\tC2\t4.1\tROE\n")
        << QByteArray();
    // A message that matched must not vanish because one of its paths finds nothing: there is no
    // NK1, yet C1 and DOE are printed once.
    QTest::newRow("one path of several that chooses nothing: one line, its column empty")
        << one << QStringList{"-f", "MSH-10", "-f", "NK1[*]-2", "-f", "PID-5.1", "o.hl7"}
        << QByteArray() << 0 << QByteArray("o.hl7\t1\tC1\t\tDOE\n") << QByteArray();
    QTest::newRow("paths that choose nothing: one line, their columns empty")
        << one << QStringList{"-f", "MSH-10", "-f", "NK1[*]-2", "-f", "NK1[*]-3", "o.hl7"}
        << QByteArray() << 0 << QByteArray("o.hl7\t1\tC1\t\t\n") << QByteArray();
    // Two OBX and two identifiers would make four lines pairing values that have nothing to do
    // with each other, so this is refused as wrong usage. The JSON row after it mixes the same two
    // sources, because there each path has an array of its own.
    QTest::newRow("usage: paths of several on different segments would multiply")
        << one << QStringList{"-f", "OBX[*]-5", "-f", "PID-3[*].1", "o.hl7"} << QByteArray() << 2
        << QByteArray()
        << QByteArray("-f 'OBX[*]-5' and -f 'PID-3[*].1' choose among different segments or "
                      "fields");
    // An empty array says that no segment was there to choose from. A null inside an array says
    // that one was chosen but lacks the value: the second identifier has no fifth component. The
    // null keeps the array's places in step with the repetitions.
    QTest::newRow("JSON: a path of several is an array, null for an absent value")
        << one << QStringList{"--json", "-f", "NK1[*]-2", "-f", "OBX[*]-5", "-f", "PID-3[*].5", "o.hl7"}
        << QByteArray() << 0
        << QByteArray("{\"fields\":{\"NK1[*]-2\":[],\"OBX[*]-5\":[\"5.4\",\"4.1\"],"
                      "\"PID-3[*].5\":[\"MR\",null]},\"file\":\"o.hl7\",\"message\":1}\n")
        << QByteArray();
    QTest::newRow("where a path of several: any value")
        << two << QStringList{"--where", "OBX[*]-3.2=Potassium", "--count", "a.hl7"} << QByteArray()
        << 0 << QByteArray("2\n") << QByteArray();
    // != is the opposite of =, not "some value differs". Glucose does differ from Potassium, yet
    // the second OBX is equal, so neither message holds. --count still prints its 0, with status
    // 1.
    QTest::newRow("where != of several: none equal")
        << two << QStringList{"--where", "OBX[*]-3.2!=Potassium", "--count", "a.hl7"}
        << QByteArray() << 1 << QByteArray("0\n") << QByteArray();
    QTest::newRow("where ~* ignores case")
        << two << QStringList{"--where", "PID-5.1~*^doe$", "-f", "MSH-10", "a.hl7"} << QByteArray()
        << 0 << QByteArray("a.hl7\t1\tC1\n") << QByteArray();
    QTest::newRow("where ~ over a long value")
        << Files{{"l.hl7", adt("C1", QByteArray(40'000, 'D').constData())}}
        << QStringList{"--where", "PID-5.1~^[A-Z]+$", "--count", "l.hl7"} << QByteArray() << 0
        << QByteArray("1\n") << QByteArray();
    // The nested repeats make the matcher try an enormous number of ways to split the a's before
    // the b defeats them, and the library gives up at its limit. Both messages run into it, but
    // one warning is expected: 100000 a's and the b are the 100001 bytes it names. Undecided
    // counts as no match, hence 0 and status 1.
    QTest::newRow("where ~ undecided: no match, said once")
        << Files{{"l.hl7", adt("C1", (QByteArray(100'000, 'a') + "b").constData())
                               + adt("C2", (QByteArray(100'000, 'a') + "b").constData())}}
        << QStringList{"--where", "PID-5.1~(a+)+$", "--count", "l.hl7"} << QByteArray() << 1
        << QByteArray("0\n")
        << QByteArray("obrantis-inspect: warning: '~(a+)+$' undecided on a value of 100001 bytes "
                      "(match limit exceeded): taken as no match (said once for each "
                      "expression)\n");
    // The argument's é is a Unicode character, the message's the single byte 0xE9. They are equal
    // only once the message's text has been converted from the set that MSH-18 names.
    QTest::newRow("a bracket's condition compares the text MSH-18's set gives")
        << Files{{"l.hl7", "MSH|^~\\&|A|||||||||2.5||||||8859/1\rPID|1||||Jos\xe9\r"}}
        << QStringList{"-f", "PID[5=Jos\u00e9]-1", "l.hl7"} << QByteArray() << 0
        << QByteArray("l.hl7\t1\t1\n") << QByteArray();
    // A warning and no refusal: the search still runs and counts 0. Names beginning with Z are
    // free for local use in HL7, which is why ZZZ in the rows above brings no warning.
    QTest::newRow("a segment no version defines is warned of")
        << two << QStringList{"--where", "PDI-3.1=12345", "--count", "a.hl7"} << QByteArray() << 1
        << QByteArray("0\n")
        << QByteArray("obrantis-inspect: warning: --where 'PDI-3.1=12345': no HL7 version defines "
                      "a segment PDI, and it is no Z-segment\n");
    QTest::newRow("usage: == for =")
        << two << QStringList{"--where", "PID-8==F", "a.hl7"} << QByteArray() << 2 << QByteArray()
        << QByteArray("--where 'PID-8==F': '==' is no operator; did you mean '='?");
    // The path is 11 characters long and "K-5" is all taken as the value, so the missing bracket
    // is noticed at column 12, one past the end.
    QTest::newRow("usage: a bracket's problem names its column")
        << one << QStringList{"-f", "OBX[3.2=K-5", "o.hl7"} << QByteArray() << 2 << QByteArray()
        << QByteArray("-f 'OBX[3.2=K-5': column 12: expected ']' after the value, found the end");
    // The files are written b before a, and come out a before b. Message numbers start again at 1
    // in each file. The name that begins with a dot is passed over in silence: nothing is expected
    // on standard error, though its content is no message.
    QTest::newRow("count over a folder in name order")
        << Files{{"d/b.hl7", adt("B", "X")},
                 {"d/a.hl7", adt("A", "X") + adt("A2", "Y")},
                 {"d/.hidden", "junk"}}
        << QStringList{"-f", "MSH-10", "d"} << QByteArray() << 0
        << QByteArray("d/a.hl7\t1\tA\nd/a.hl7\t2\tA2\nd/b.hl7\t1\tB\n") << QByteArray();
    QTest::newRow("MSH-18 names the set")
        << Files{{"l.hl7", "MSH|^~\\&|A|||||||||2.5||||||8859/1\rPID|1||||Jos\xe9\r"}}
        << QStringList{"-f", "PID-5", "l.hl7"} << QByteArray() << 0
        << QByteArray("l.hl7\t1\tJos\xc3\xa9\n") << QByteArray();
    // The same bytes read as 8859/1 would give other letters; as 8859/2, A3, F3 and BF are Ł, ó
    // and ż.
    QTest::newRow("--charset decides when MSH-18 is empty")
        << Files{{"l.hl7", "MSH|^~\\&|A\rPID|1||||\xa3\xf3\xbf\r"}}
        << QStringList{"--charset", "8859/2", "-f", "PID-5", "l.hl7"} << QByteArray() << 0
        << QByteArray("l.hl7\t1\t\xc5\x81\xc3\xb3\xc5\xbc\n") << QByteArray();
    // 0xE9 begins a longer UTF-8 sequence, but a CR follows it, so the text cannot be UTF-8 and is
    // read as 8859/1.
    QTest::newRow("not UTF-8 and no set named: 8859/1")
        << Files{{"l.hl7", "MSH|^~\\&|A\rPID|1||||Jos\xe9\r"}}
        << QStringList{"-f", "PID-5", "l.hl7"} << QByteArray() << 0
        << QByteArray("l.hl7\t1\tJos\xc3\xa9\n") << QByteArray();
    // The two files hold their messages differently, one with LF line ends and one in frames, and
    // come out alike: CR after each segment and no frame bytes. The line before the first MSH is
    // not part of a message and is not printed.
    QTest::newRow("--raw: the messages that match, as read, each segment ended by CR")
        << Files{{"l.hl7",
                  "# two\n" + QByteArray(adt("L1", "DOE") + adt("L2", "ROE")).replace('\r', '\n')},
                 {"c.hl7", framed(adt("C1", "ROE")) + framed(adt("C2", "DOE"))}}
        << QStringList{"--where", "PID-5.1=ROE", "--raw", "l.hl7", "c.hl7"} << QByteArray() << 0
        << adt("L2", "ROE") + adt("C1", "ROE")
        << QByteArray(
               "obrantis-inspect: warning: l.hl7: line 1 before the first MSH skipped: # two\n");
    QTest::newRow("--raw: none matched: 1")
        << two << QStringList{"--where", "PID-8=U", "--raw", "a.hl7"} << QByteArray() << 1
        << QByteArray() << QByteArray();
    // One good line and six kinds of failure. 3.hl7 shows that an unread message keeps its number:
    // the good one after it is 2. Byte positions count from 1 within the message: in 4.hl7 the MSH
    // segment and its CR take 11 bytes and "PID|1|" six, so 0x01 is byte 18.
    QTest::newRow("bad input is said with its file and number; the rest goes on")
        << Files{{"1.hl7", adt("G1", "DOE")},
                 {"2.txt", "just some notes\n"},
                 {"3.hl7", "MSH|^~\\&|A|||||||||2.5||||||KLINGON\rPID|1\r" + adt("G3", "DOE")},
                 {"4.hl7", "MSH|^~\\&|A\rPID|1|\x01\x02\r"},
                 {"5.hl7", ""},
                 {"6.hl7", "MSH|^~\rPID|1\r"}}
        << QStringList{"-f",    "MSH-10", "1.hl7", "2.txt",      "3.hl7",
                       "4.hl7", "5.hl7",  "6.hl7", "missing.hl7"}
        << QByteArray() << 2 << QByteArray("1.hl7\t1\tG1\n3.hl7\t2\tG3\n")
        << QByteArray("obrantis-inspect: 2.txt: no message: no segment begins with MSH\n"
                      "obrantis-inspect: 3.hl7: message 1: the character set KLINGON is not one "
                      "this system converts\n"
                      "obrantis-inspect: 4.hl7: message 1: holds bytes that are not text (0x01 "
                      "at byte 18)\n"
                      "obrantis-inspect: 5.hl7: an empty file\n"
                      "obrantis-inspect: 6.hl7: message 1: the MSH segment's encoding characters "
                      "(MSH-2) name fewer than four separators\n"
                      "obrantis-inspect: missing.hl7: No such file or directory\n");
    // Messages of no tab read a block of bytes at a time: a byte that is no
    // text found in a whole block, in the last few, and high bytes read
    // as 8859/1 or UTF-8 there.
    QTest::newRow("bytes that are not text, or not ASCII, past the first bytes")
        << Files{{"a.hl7", "MSH|^~\\&|A\rNTE|1||" + QByteArray(60, 'x') + "\x01\r"},
                 {"b.hl7", "MSH|^~\\&|A\rNTE|1||" + QByteArray(20, 'x') + "\x7f"
                               + QByteArray(70, 'x') + "\r"},
                 {"c.hl7", "MSH|^~\\&|A\rNTE|1||" + QByteArray(70, 'x') + "\x02\r"},
                 {"d.hl7", "MSH|^~\\&|A\rNTE|1||" + QByteArray(70, 'x') + "Jos\xe9\r"},
                 {"e.hl7", "MSH|^~\\&|A\rNTE|1||" + QByteArray(70, 'x') + "\tJos\xc3\xa9\r"}}
        << QStringList{"-f", "NTE-3", "a.hl7", "b.hl7", "c.hl7", "d.hl7", "e.hl7"} << QByteArray()
        << 2
        << "d.hl7\t1\t" + QByteArray(70, 'x') + "Jos\xc3\xa9\ne.hl7\t1\t" + QByteArray(70, 'x')
               + "\\tJos\xc3\xa9\n"
        << QByteArray("obrantis-inspect: a.hl7: message 1: holds bytes that are not text (0x01 "
                      "at byte 79)\n"
                      "obrantis-inspect: b.hl7: message 1: holds bytes that are not text (0x7F "
                      "at byte 39)\n"
                      "obrantis-inspect: c.hl7: message 1: holds bytes that are not text (0x02 "
                      "at byte 89)\n");
    // Each line's number counts on from the one before, across every carry
    // and past a message that cannot be read.
    QByteArray many;
    // The expected output, built beside the input. Message 100 adds to many but not to this, so
    // the line after 99 must be 101.
    QByteArray numbered;
    // Up to 1001 takes the number through 9 to 10, 99 to 100 and 999 to 1000, and one step beyond
    // the last.
    for (int n = 1; n <= 1001; ++n) {
        const QByteArray id = "N" + QByteArray::number(n);
        many += n == 100 ? "MSH|^~\\&|A\rPID|1|\x01\r" : adt(id, "DOE");
        if (n != 100)
            numbered += "m.hl7\t" + QByteArray::number(n) + "\t" + id + "\n";
    }
    QTest::newRow("messages numbered from 1 to 1001, the 100th unread")
        << Files{{"m.hl7", many}} << QStringList{"-f", "MSH-10", "m.hl7"} << QByteArray() << 2
        << numbered
        << QByteArray("obrantis-inspect: m.hl7: message 100: holds bytes that are not text (0x01 "
                      "at byte 18)\n");
    // The wording changes with the count: two lines give a range, their number and the first of
    // them, one line is given by itself. Text before the first MSH is a warning, so the status
    // stays 0.
    QTest::newRow("lines before the first MSH: skipped, said once, the status the match's")
        << Files{{"c.hl7", "# exported 2026-12-16\n# by the LIS\n" + adt("C1", "DOE")},
                 {"d.hl7", "title\n" + adt("D1", "DOE")}}
        << QStringList{"-f", "MSH-10", "c.hl7", "d.hl7"} << QByteArray() << 0
        << QByteArray("c.hl7\t1\tC1\nd.hl7\t1\tD1\n")
        << QByteArray("obrantis-inspect: warning: c.hl7: lines 1 to 2 before the first MSH skipped "
                      "(2 lines), the first: # exported 2026-12-16\n"
                      "obrantis-inspect: warning: d.hl7: line 1 before the first MSH skipped: "
                      "title\n");
    QTest::newRow("a line that is no segment is left out, said with its message and line")
        << Files{{"n.hl7", adt("C1", "DOE") + QByteArray(Adt).replace("NTE|", "this is\rNTE|")}}
        << QStringList{"--where", "PID-5.1=DOE", "--count", "n.hl7"} << QByteArray() << 0
        << QByteArray("2\n")
        << QByteArray("obrantis-inspect: warning: n.hl7: message 2: line 8 is no segment, left "
                      "out: this is\n");
    QTest::newRow("two lines that are no segment: both named")
        << Files{{"n.hl7", QByteArray(Adt).replace("NTE|", "a note\rNTE|").append("another\r")}}
        << QStringList{"-f", "PID-5.1", "n.hl7"} << QByteArray() << 0
        << QByteArray("n.hl7\t1\tDOE\n")
        << QByteArray("obrantis-inspect: warning: n.hl7: message 1: lines 3 and 7 are no "
                      "segment, left out; the first: a note\n");
    QTest::newRow("--diff: a line that is no segment is none of the message's")
        << Files{{"a.hl7", QByteArray(Adt).replace("NTE|", "-- a note --\rNTE|")}, {"b.hl7", Adt}}
        << QStringList{"--diff", "a.hl7", "b.hl7"} << QByteArray() << 0 << QByteArray()
        << QByteArray("obrantis-inspect: warning: a.hl7: message 1: line 3 is no segment, left "
                      "out: -- a note --\n");
    // Unlike lines before the first MSH, text between frames may be data that was lost, and makes
    // the status 2 though both messages are printed. The empty OBX[3]-5 shows that it was not
    // joined to message 1. The 20 bytes are those of the text without its CR and LF.
    QTest::newRow("a capture: bytes between frames are said and skipped, in no message")
        << Files{{"c.hl7",
                  framed(adt("C1", "DOE")) + "OBX|3|TX|lost result\r\n" + framed(adt("C2", "ROE"))}}
        << QStringList{"-f", "MSH-10", "-f", "OBX[3]-5", "c.hl7"} << QByteArray() << 2
        << QByteArray("c.hl7\t1\tC1\t\nc.hl7\t2\tC2\t\n")
        << QByteArray("obrantis-inspect: c.hl7: 20 bytes outside a frame after message 1 skipped: "
                      "OBX|3|TX|lost result\n");
    QTest::newRow("a capture's last frame with no end is not read")
        << Files{{"c.hl7", framed(adt("C1", "DOE")) + "\x0b" + adt("C2", "DOE").left(120)}}
        << QStringList{"-f", "MSH-10", "c.hl7"} << QByteArray() << 2 << QByteArray("c.hl7\t1\tC1\n")
        << QByteArray("obrantis-inspect: c.hl7: message 2: its frame has no end: the capture is "
                      "cut off; skipped\n");
    // The cut frame uses up number 1, so the message after it is 2. No end byte is needed to
    // notice the cut: the second start byte is enough.
    QTest::newRow("a start byte inside a frame cuts the frame before it")
        << Files{{"c.hl7", "\x0b" + adt("C1", "DOE") + framed(adt("C2", "DOE"))}}
        << QStringList{"-f", "MSH-10", "c.hl7"} << QByteArray() << 2 << QByteArray("c.hl7\t2\tC2\n")
        << QByteArray("obrantis-inspect: c.hl7: message 1: its frame has no end: the capture is "
                      "cut off; skipped\n");
    // Messages pair by their place. Were the junk counted as one, C2 would be compared with
    // nothing and differences printed; the output is empty, and the 2 comes from the skipped bytes
    // alone.
    QTest::newRow("--diff: bytes between frames pair no message")
        << Files{{"a.hl7", framed(adt("C1", "DOE")) + "junk\n" + framed(adt("C2", "ROE"))},
                 {"b.hl7", adt("C1", "DOE") + adt("C2", "ROE")}}
        << QStringList{"--diff", "a.hl7", "b.hl7"} << QByteArray() << 2 << QByteArray()
        << QByteArray("obrantis-inspect: a.hl7: 4 bytes outside a frame after message 1 skipped: "
                      "junk\n");
    // The unread message 1 takes message 1 of b.hl7 with it, so C2 still meets C2. Without that,
    // C2 would be compared with C1 and a difference reported in most of what follows.
    QTest::newRow("--diff: a frame cut off passes over the other side's message")
        << Files{{"a.hl7", "\x0b" + adt("C1", "DOE") + framed(adt("C2", "ROE"))},
                 {"b.hl7", adt("C1", "DOE") + adt("C2", "ROE")}}
        << QStringList{"--diff", "a.hl7", "b.hl7"} << QByteArray() << 2 << QByteArray()
        << QByteArray("obrantis-inspect: a.hl7: message 1: its frame has no end: the capture is "
                      "cut off; skipped\n");
    QTest::newRow("the same but for ignored fields: 0")
        << Files{{"a.hl7", adt("C1", "DOE")},
                 {"b.hl7", QByteArray(adt("C9", "DOE")).replace("20260101120000", "20261216")}}
        << QStringList{"--diff", "a.hl7", "b.hl7", "--ignore", "MSH-7,MSH-10"} << QByteArray() << 0
        << QByteArray() << QByteArray();
    // A line names the first file and goes from its value to the second's. The path goes down to
    // the part that differs, PID-5.2 and not PID-5, and the first segment of a name has no index:
    // OBX-5 is the first OBX's.
    QTest::newRow("differences, one a line")
        << Files{{"a.hl7", adt("C1", "DOE")},
                 {"b.hl7", QByteArray(adt("C9", "DOE"))
                               .replace("JANE^Q", "JOAN^Q")
                               .replace("5.4|mmol", "5.9|mmol")}}
        << QStringList{"--diff", "a.hl7", "b.hl7", "--ignore", "MSH-7"} << QByteArray() << 1
        << QByteArray("a.hl7 message 1: MSH-10: \"C1\" -> \"C9\"\n"
                      "a.hl7 message 1: PID-5.2: \"JANE\" -> \"JOAN\"\n"
                      "a.hl7 message 1: OBX-5: \"5.4\" -> \"5.9\"\n")
        << QByteArray();
    QTest::newRow("the same text in other separators and escapes: 0")
        << Files{{"a.hl7", "MSH|^~\\&|A\rPID|1||123||O\\F\\B^\\X4D\\X\r"},
                 {"b.hl7", "MSH#$%*@#A\rPID#1##123##O|B$MX\r"}}
        << QStringList{"--diff", "a.hl7", "b.hl7"} << QByteArray() << 0 << QByteArray()
        << QByteArray();
    QTest::newRow("a text that differs, each side's escapes undone")
        << Files{{"a.hl7", "MSH|^~\\&|A\rPID|1||123||O\\F\\B^\\X4D\\X\r"},
                 {"b.hl7", "MSH#$%*@#A\rPID#1##123##O|B$MY\r"}}
        << QStringList{"--diff", "a.hl7", "b.hl7"} << QByteArray() << 1
        << QByteArray("a.hl7 message 1: PID-5.2: \"MX\" -> \"MY\"\n") << QByteArray();
    QTest::newRow("down to a repetition's component and a subcomponent")
        << Files{{"a.hl7", adt("C1", "DOE")},
                 {"b.hl7", QByteArray(adt("C1", "DOE&X")).replace("^CITY|", "^TOWN|")}}
        << QStringList{"--diff", "a.hl7", "b.hl7"} << QByteArray() << 1
        << QByteArray("a.hl7 message 1: PID-3[2].4: \"CITY\" -> \"TOWN\"\n"
                      "a.hl7 message 1: PID-5.1.2: absent -> \"X\"\n")
        << QByteArray();
    // The segments after the new one must be matched with their old partners. Comparing by place
    // would set NTE against OBX and report a difference for the rest of the message. The index in
    // NTE[2] is its place among the NTE segments of B.
    QTest::newRow("an inserted segment is one line")
        << Files{{"a.hl7", adt("C1", "DOE")},
                 {"b.hl7", QByteArray(adt("C1", "DOE")).replace("OBX|1", "NTE|2||new\rOBX|1")}}
        << QStringList{"--diff", "a.hl7", "b.hl7"} << QByteArray() << 1
        << QByteArray("a.hl7 message 1: NTE[2]: only in B: \"NTE|2||new\"\n") << QByteArray();
    QTest::newRow("ignoring a segment, and a field of every one of its name")
        << Files{{"a.hl7", adt("C1", "DOE")},
                 {"b.hl7", QByteArray(adt("C1", "DOE"))
                               .replace("OBX|1", "NTE|2||new\rOBX|1")
                               .replace("mmol/L", "mg/dL")}}
        << QStringList{"--diff", "a.hl7", "b.hl7", "--ignore", "NTE,OBX-6"} << QByteArray() << 0
        << QByteArray() << QByteArray();
    // Four changes, two of them ignored: 12346 lies in the first repetition of PID-3 and ROE in
    // PID-5.1. An ignored part must not hide its neighbours, so TOWN and JOAN are still reported.
    QTest::newRow("ignoring a repetition or a component: the rest of the field is compared")
        << Files{{"a.hl7", adt("C1", "DOE")},
                 {"b.hl7", QByteArray(adt("C1", "ROE"))
                               .replace("12345^", "12346^")
                               .replace("^CITY", "^TOWN")
                               .replace("JANE", "JOAN")}}
        << QStringList{"--diff", "a.hl7", "b.hl7", "--ignore", "PID-3[1],PID-5.1"} << QByteArray()
        << 1
        << QByteArray("a.hl7 message 1: PID-3[2].4: \"CITY\" -> \"TOWN\"\n"
                      "a.hl7 message 1: PID-5.2: \"JANE\" -> \"JOAN\"\n")
        << QByteArray();
    QTest::newRow("a name of four letters is no segment, and no PID")
        << Files{{"a.hl7", adt("C1", "DOE")},
                 {"b.hl7", QByteArray(adt("C1", "DOE")).replace("PID|1|", "PIDX|x\rPID|1|")}}
        << QStringList{"--diff", "a.hl7", "b.hl7"} << QByteArray() << 0 << QByteArray()
        << QByteArray("obrantis-inspect: warning: b.hl7: message 1: line 2 is no segment, left "
                      "out: PIDX|x\n");
    QTest::newRow("a message on one side only")
        << Files{{"a.hl7", adt("C1", "DOE")}, {"b.hl7", adt("C1", "DOE") + adt("C2", "DOE")}}
        << QStringList{"--diff", "a.hl7", "b.hl7"} << QByteArray() << 1
        << QByteArray("a.hl7 message 2: only in B\n") << QByteArray();
    QTest::newRow("--key: the same messages in another order: 0")
        << Files{{"a.hl7", adt("C1", "DOE") + adt("C2", "ROE")},
                 {"b.hl7", adt("C2", "ROE") + adt("C1", "DOE")}}
        << QStringList{"--diff", "--key", "MSH-10", "a.hl7", "b.hl7"} << QByteArray() << 0
        << QByteArray() << QByteArray();
    // The key's value takes the place of the message number in the label. Keys of A come first in
    // A's order, then C3, which B alone has. The label begins with a.hl7 even for that one.
    QTest::newRow("--key: paired by the value, a value on one side only a difference: 1")
        << Files{{"a.hl7", adt("C1", "DOE") + adt("C2", "ROE")},
                 {"b.hl7", adt("C3", "ROE") + QByteArray(adt("C1", "DOE")).replace("JANE", "JOAN")}}
        << QStringList{"--diff", "--key", "MSH-10", "a.hl7", "b.hl7"} << QByteArray() << 1
        << QByteArray("a.hl7 MSH-10=\"C1\": PID-5.2: \"JANE\" -> \"JOAN\"\n"
                      "a.hl7 MSH-10=\"C2\": only in A\n"
                      "a.hl7 MSH-10=\"C3\": only in B\n")
        << QByteArray();
    // The first identifier, 12345, is the same in all four messages and could not tell them apart.
    // The condition picks the one whose component 4 is CITY: 67890 for DOE and 111 for ROE. MSH-10
    // is ignored since it differs between the sides.
    QTest::newRow("--key with a condition: the identifier of a type pairs")
        << Files{{"a.hl7", adt("C1", "DOE") + QByteArray(adt("C2", "ROE")).replace("67890", "111")},
                 {"b.hl7", QByteArray(adt("X2", "ROE")).replace("67890", "111") + adt("X1", "DOE")}}
        << QStringList{"--diff", "--key", "PID-3[4=CITY].1", "--ignore", "MSH-10", "a.hl7", "b.hl7"}
        << QByteArray() << 0 << QByteArray() << QByteArray();
    // C1 stands three times in A and twice in B. The first pair is equal and prints nothing, the
    // second differs in sex, and the third has no partner. The number after # tells which of the
    // repeats is meant.
    QTest::newRow("--key: a value that repeats pairs in order, the n-th with the n-th")
        << Files{{"a.hl7", adt("C1", "DOE") + adt("C1", "ROE") + adt("C1", "POE")},
                 {"b.hl7", adt("C1", "DOE") + adt("C1", "ROE", "M")}}
        << QStringList{"--diff", "--key", "MSH-10", "a.hl7", "b.hl7"} << QByteArray() << 1
        << QByteArray("a.hl7 MSH-10=\"C1\" #2: PID-8: \"F\" -> \"M\"\n"
                      "a.hl7 MSH-10=\"C1\" #3: only in A\n")
        << QByteArray();
    QTest::newRow("folders paired by name; a file on one side only is a difference: 1")
        << Files{{"old/x.hl7", adt("C1", "DOE")},
                 {"old/y.hl7", adt("C2", "DOE")},
                 {"new/x.hl7", adt("C1", "DOE")},
                 {"new/z.hl7", adt("C3", "DOE")}}
        << QStringList{"--diff", "old", "new"} << QByteArray() << 1
        << QByteArray("y.hl7: only in old\nz.hl7: only in new\n") << QByteArray();
    // The message differences of x.hl7 come before the file that is missing on one side, because
    // both kinds of line are given in one order of names and not in two groups.
    QTest::newRow("folders paired by name: the differences in the order of the names")
        << Files{{"old/x.hl7", adt("C1", "DOE")},
                 {"old/y.hl7", adt("C2", "DOE")},
                 {"new/x.hl7", adt("C1", "ROE")}}
        << QStringList{"--diff", "old", "new"} << QByteArray() << 1
        << QByteArray("x.hl7 message 1: PID-5.1: \"DOE\" -> \"ROE\"\ny.hl7: only in old\n")
        << QByteArray();
    // A folder that is not there must not pass for an empty one: nothing is reported as only in
    // old, and the status is 2 and not 1.
    QTest::newRow("a folder against one that does not exist: 2")
        << Files{{"old/x.hl7", adt("C1", "DOE")}} << QStringList{"--diff", "old", "nowhere"}
        << QByteArray() << 2 << QByteArray()
        << QByteArray("obrantis-inspect: nowhere: No such file or directory\n");
    QTest::newRow("a folder against a file: 2")
        << Files{{"old/x.hl7", adt("C1", "DOE")}, {"x.hl7", adt("C1", "DOE")}}
        << QStringList{"--diff", "x.hl7", "old"} << QByteArray() << 2 << QByteArray()
        << QByteArray("obrantis-inspect: --diff compares two files or two folders: old is a "
                      "folder, x.hl7 is not\n");
    QTest::newRow("usage: --diff needs two")
        << Files{} << QStringList{"--diff", "a"} << QByteArray() << 2 << QByteArray()
        << QByteArray("--diff compares two files");
    QTest::newRow("usage: a bad path names its column")
        << Files{} << QStringList{"-f", "PID-5.x"} << QByteArray() << 2 << QByteArray()
        << QByteArray("-f 'PID-5.x': column 7: expected a component number, found 'x'");
    // The column counts within the whole argument and not within the expression: "PID-5~" takes 6
    // and "(a" two more, so the missing parenthesis is at 9, past the end.
    QTest::newRow("usage: a bad regular expression")
        << Files{} << QStringList{"--where", "PID-5~(a"} << QByteArray() << 2 << QByteArray()
        << QByteArray("obrantis-inspect: --where 'PID-5~(a': column 9: not a regular expression: "
                      "missing closing parenthesis\n"
                      "Try 'obrantis-inspect --help' for more.\n");
    // The operator is read as ~*, which leaves "*" at column 10 as the expression, with nothing
    // before it to repeat.
    QTest::newRow("usage: ~* and a regular expression that begins with *")
        << Files{} << QStringList{"--where", "PID-5.1~**"} << QByteArray() << 2 << QByteArray()
        << QByteArray("--where 'PID-5.1~**': column 10: not a regular expression: quantifier "
                      "does not follow a repeatable item");
    QTest::newRow("usage: a repetition count the library cannot hold")
        << Files{} << QStringList{"--where", "PID-5~a{99999999999999999999}"} << QByteArray() << 2
        << QByteArray()
        << QByteArray("--where 'PID-5~a{99999999999999999999}': column 14: not a regular "
                      "expression: number too big in {} quantifier");
    QTest::newRow("usage: an option misspelt, and the one it is close to")
        << Files{} << QStringList{"--colour", "never"} << QByteArray() << 2 << QByteArray()
        << QByteArray("obrantis-inspect: unknown option '--colour': did you mean --color?\n"
                      "Try 'obrantis-inspect --help' for more.\n");
    // No file is written for this row, and standard error is compared whole, so a complaint about
    // a missing a.hl7 would fail it: the options are judged before the file is opened.
    QTest::newRow("usage: a long option after one dash")
        << Files{} << QStringList{"-json", "a.hl7"} << QByteArray() << 2 << QByteArray()
        << QByteArray("obrantis-inspect: -json: did you mean --json?\n"
                      "Try 'obrantis-inspect --help' for more.\n");
    // From here on, options that do not go together. The expected text has no line break at its
    // end, so only the sentence itself is looked for in standard error.
    QTest::newRow("usage: --raw with -f")
        << Files{} << QStringList{"--raw", "-f", "PID-5"} << QByteArray() << 2 << QByteArray()
        << QByteArray("--raw prints the messages as they were read: not with -f or --json");
    QTest::newRow("usage: --header with --json")
        << Files{} << QStringList{"--header", "--json"} << QByteArray() << 2 << QByteArray()
        << QByteArray("--header names the columns of -f's TSV: not with --json");
    QTest::newRow("usage: --header alone")
        << Files{} << QStringList{"--header", "--count"} << QByteArray() << 2 << QByteArray()
        << QByteArray("--header names the columns of -f's TSV: give it with -f");
    QTest::newRow("usage: --key without --diff")
        << Files{} << QStringList{"--key", "MSH-10"} << QByteArray() << 2 << QByteArray()
        << QByteArray("--key goes with --diff");
    QTest::newRow("usage: --ignore without --diff")
        << Files{} << QStringList{"--ignore", "MSH-7"} << QByteArray() << 2 << QByteArray()
        << QByteArray("--ignore goes with --diff");
}

void TestInspect::runs()
{
    QFETCH(Files, files);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    write(files);
    const ProgramOutcome outcome = inspect(arguments, input);
    // The status is checked first, with what the program wrote to standard error as the message:
    // when it is wrong, that text usually says why.
    QVERIFY2(outcome.status == status, outcome.err.constData());
    QCOMPARE(outcome.out, out);
    // Three ways to compare, chosen by the expected text. Empty means that nothing may be written;
    // a line break at the end means the whole of standard error; anything else is a fragment to be
    // found in it. Adding or dropping the last "\n" in a row thus changes how strict that row is.
    if (err.isEmpty())
        QCOMPARE(outcome.err, QByteArray());
    else if (err.endsWith('\n'))
        QCOMPARE(outcome.err, err);
    else
        QVERIFY2(outcome.err.contains(err), outcome.err.constData());
}

void TestInspect::showsNamesByVersion_data()
{
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QByteArray>("names");
    QTest::addColumn<QByteArray>("line");
    // The spaces at the start of a line are part of the check: a field stands two in, a component
    // four. The first two rows differ in the case of one letter, "Name" and "name", which shows
    // that the names come from the version the message states. The other two expect the names of
    // an earlier version than the one stated.
    QTest::newRow("2.5.1") << QByteArray("2.5.1") << QByteArray("names of v2.5.1")
                           << QByteArray("  PID-5           Patient Name");
    QTest::newRow("2.1 names its own way") << QByteArray("2.1") << QByteArray("names of v2.1")
                                           << QByteArray("  PID-5           Patient name");
    QTest::newRow("2.8 falls back to 2.7.1") << QByteArray("2.8") << QByteArray("names of v2.7.1")
                                             << QByteArray("    PID-5.2       Given Name");
    QTest::newRow("2.4.1 falls back to 2.4") << QByteArray("2.4.1") << QByteArray("names of v2.4")
                                             << QByteArray("  OBX-5           Observation Value");
}

void TestInspect::showsNamesByVersion()
{
    QFETCH(QByteArray, version);
    QFETCH(QByteArray, names);
    QFETCH(QByteArray, line);
    // The CR in the search text ties it to the end of the MSH segment, where MSH-12 stands.
    write({{"m.hl7", QByteArray(Adt).replace("|2.5.1\r", "|" + version + "\r")}});
    const ProgramOutcome outcome = inspect({"m.hl7"});
    QCOMPARE(outcome.status, 0);
    // The heading's text stops after "Message ", so the rest of the segment's name may differ
    // between the versions.
    QVERIFY2(outcome.out.startsWith("m.hl7, message 1: ADT^A01^ADT_A01 (" + names
                                    + ", text in UNICODE UTF-8)\nMSH     Message "),
             outcome.out.constData());
    QVERIFY2(outcome.out.contains("\n" + line), outcome.out.constData());
    // Repetitions and components beneath their field; empty fields left out.
    QVERIFY2(outcome.out.contains("    PID-3[2]  ") && outcome.out.contains("      PID-3[2].4  "),
             outcome.out.constData());
    // PID-2 is empty in Adt. The space after it makes this the path in its column and not the
    // start of a longer number. Standard output is not a terminal here, so no colour codes may
    // appear.
    QVERIFY(!outcome.out.contains("PID-2 ") && !outcome.out.contains("\x1b["));
}

void TestInspect::showsAsJson()
{
    write({{"m.hl7", Adt}});
    const ProgramOutcome outcome = inspect({"--json", "m.hl7"});
    QCOMPARE(outcome.status, 0);
    QJsonParseError error;
    // Text that cannot be parsed gives an empty object; the check of the error that follows then
    // fails before the values are looked at.
    const QJsonObject message = QJsonDocument::fromJson(outcome.out, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(message["version"].toString(), QString("2.5.1"));
    const QJsonArray segments = message["segments"].toArray();
    // The count is checked before the segments are reached by index, as the lines below rely on
    // five being there.
    QCOMPARE(segments.size(), 5);
    QCOMPARE(segments[4].toObject()["path"].toString(), QString("OBX[2]"));
    // Places in the arrays are not HL7 numbers, because empty parts are left out. PID-2 is empty,
    // so PID-3 is the second field, at index 1; likewise CITY, component 4 of the second
    // identifier, is at index 1 of its components.
    const QJsonObject pid3 = segments[1].toObject()["fields"].toArray()[1].toObject();
    QCOMPARE(pid3["path"].toString(), QString("PID-3"));
    QCOMPARE(pid3["name"].toString(), QString("Patient Identifier List"));
    const QJsonArray repetitions = pid3["repetitions"].toArray();
    QCOMPARE(repetitions.size(), 2);
    QCOMPARE(repetitions[1].toObject()["components"].toArray()[1].toObject()["value"].toString(),
             QString("CITY"));
    // Written as Qt's writer writes the same: keys in the order of their
    // names; quote, backslash and control characters escaped, the rest in
    // UTF-8.
    write({{"e.hl7", QByteArray(Adt)
                         + "NTE|2||say \"hi\" \\E\\ \\X01\\\\X1F\\\\X7F\\"
                           "\\X08\\\\X0C\\ \xc3\xa9\xe2\x80\xa8^&x\r"}});
    const QByteArray escaped = inspect({"--json", "e.hl7"}).out;
    // Parsing and writing again with Qt gives the same bytes only if the key order, spacing and
    // escapes already agree with Qt's. The "\n" is the line end the program adds after a message.
    QCOMPARE(escaped, QJsonDocument::fromJson(escaped).toJson(QJsonDocument::Compact) + "\n");
    QVERIFY2(escaped.contains("\"say \\\"hi\\\" \\\\ \\u0001\\u001f\x7f\\b\\f \xc3\xa9"),
             escaped.constData());

    // A line that is no segment is not shown as one (PIDX is no PID, a note
    // no segment "thi"), and the PID after it is the PID.
    write({{"x.hl7", QByteArray(Adt).replace("PID|1|", "PIDX|x\rthis is a note\rPID|1|")}});
    const QJsonArray named =
        QJsonDocument::fromJson(inspect({"--json", "x.hl7"}).out).object()["segments"].toArray();
    // Still five segments, as in Adt without the two added lines, and the one at index 1 is the
    // real PID.
    QCOMPARE(named.size(), 5);
    QCOMPARE(named[1].toObject()["path"].toString(), QString("PID"));
    QCOMPARE(named[1].toObject()["name"].toString(), QString("Patient Identification"));
    const QByteArray shown = inspect({"x.hl7"}).out;
    QVERIFY2(!shown.contains("PIDX") && !shown.contains("note") && shown.contains("\nPID     "),
             shown.constData());
}

void TestInspect::colourOnlyWhenAsked()
{
    write({{"m.hl7", Adt}});
    // The code for cyan must come directly before the path, which shows what is coloured and not
    // merely that some colour is there.
    QVERIFY(inspect({"--color", "always", "m.hl7"}).out.contains("\x1b[36mPID-5"));
    // Standard output here is a pipe: auto means none.
    QVERIFY(!inspect({"m.hl7"}).out.contains('\x1b'));
    // A word that --color does not know is wrong usage and is not taken as auto.
    QCOMPARE(inspect({"--color", "sometimes", "m.hl7"}).status, 2);
}

QByteArray TestInspect::inspectOnTerminal(const QStringList& arguments, const QStringList& settings)
{
    // O_NOCTTY keeps the new terminal from becoming the test's own controlling terminal, and
    // O_CLOEXEC keeps these descriptors out of the child. The copy that dup2() makes below does
    // not carry that flag, so it alone survives into the program.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return {};
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Works on a copy of the test's own environment. The value is all that follows the first "=",
    // so it may hold more of them. "NO_COLOR=" sets an empty variable and "NO_COLOR" removes it;
    // colourOnATerminal_data() needs both.
    for (const QString& setting : settings)
        if (setting.contains('='))
            environment.insert(setting.section('=', 0, 0), setting.section('=', 1));
        else
            environment.remove(setting);
    QProcess process;
    process.setWorkingDirectory(folder->path());
    process.setProcessEnvironment(environment);
    // Runs in the child after QProcess has set up its pipes and before the program starts, so the
    // terminal takes the place of the pipe on standard output. Only calls allowed between fork and
    // exec may stand here; dup2() is one.
    process.setChildProcessModifier([terminal] { dup2(terminal, STDOUT_FILENO); });
    process.start(Inspect, arguments);
    // Reading begins after the program has ended, so its output has to fit in the terminal's
    // buffer. A program that filled it would wait to write until the 30 seconds ran out, and the
    // result would be empty. The one caller gives it a message of two short segments.
    const bool ended = terminal >= 0 && process.waitForFinished(30000);
    // What it wrote waits in the terminal until read; a fifth of a second
    // with nothing more is its end.
    QByteArray out;
    char buffer[4096];
    pollfd readable{master, POLLIN, 0};
    // The test still holds the terminal's other end open, so the read side sees no end of file and
    // the silence of 200 ms has to serve as one. The limit of 1000 reads keeps the loop finite
    // whatever arrives.
    for (int reads = 0; ended && reads < 1000 && poll(&readable, 1, 200) == 1; ++reads) {
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0)
            break;
        out.append(buffer, got);
    }
    // Closed only after the reading, since closing the last descriptor of this end could turn the
    // next read into an error.
    if (terminal >= 0)
        close(terminal);
    close(master);
    return out;
}

// On a terminal, auto colours unless the environment asks for none:
// NO_COLOR set to anything, or a dumb terminal. always and never are as
// they say, whatever the environment.
void TestInspect::colourOnATerminal_data()
{
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("coloured");
    // A bare NO_COLOR takes the variable out, so the row gives the same result on a machine where
    // the user has set it. TERM is given for the same reason.
    QTest::newRow("auto") << QStringList{"NO_COLOR", "TERM=xterm"} << QStringList{} << true;
    QTest::newRow("NO_COLOR set") << QStringList{"NO_COLOR=1", "TERM=xterm"} << QStringList{}
                                  << false;
    QTest::newRow("NO_COLOR set to a word")
        << QStringList{"NO_COLOR=yes please", "TERM=xterm"} << QStringList{} << false;
    QTest::newRow("NO_COLOR empty is not set")
        << QStringList{"NO_COLOR=", "TERM=xterm"} << QStringList{} << true;
    QTest::newRow("a dumb terminal")
        << QStringList{"NO_COLOR", "TERM=dumb"} << QStringList{} << false;
    QTest::newRow("always, whatever NO_COLOR says")
        << QStringList{"NO_COLOR=1", "TERM=dumb"} << QStringList{"--color", "always"} << true;
    QTest::newRow("never on a terminal")
        << QStringList{"NO_COLOR", "TERM=xterm"} << QStringList{"--color", "never"} << false;
}

void TestInspect::colourOnATerminal()
{
    QFETCH(QStringList, settings);
    QFETCH(QStringList, options);
    QFETCH(bool, coloured);
    write({{"m.hl7", "MSH|^~\\&|LAB|HOSP\rPID|1||12345||DOE^JANE\r"}});
    const QByteArray shown = inspectOnTerminal(options + QStringList{"m.hl7"}, settings);
    // Checked before the colour: inspectOnTerminal() returns nothing when it fails, and nothing
    // holds no colour codes, so the rows that expect none would otherwise pass without the program
    // having run.
    QVERIFY2(shown.contains("DOE"), shown.constData());
    QCOMPARE(shown.contains("\x1b["), coloured);
}

// A segment past --max-bytes is said with its message's number and left
// out; the next message is read.
void TestInspect::aLargeSegmentIsSkippedAndTheRestRead()
{
    // The middle message carries 3 << 20, that is 3145728, bytes in one field, three times the
    // limit of 1M or 1048576. It stands between two small ones, so the reader must find where it
    // ends and not merely stop.
    write({{"big.hl7", adt("A", "DOE") + "MSH|^~\\&|B\rOBX|1|ED|" + QByteArray(3 << 20, 'x') + "\r"
                           + adt("C", "DOE")}});
    const ProgramOutcome outcome = inspect({"--max-bytes", "1M", "-f", "MSH-10", "big.hl7"});
    // The skipped message makes the status 2 although the other two were printed, and it keeps its
    // number: C is message 3.
    QCOMPARE(outcome.status, 2);
    QCOMPARE(outcome.out, QByteArray("big.hl7\t1\tA\nbig.hl7\t3\tC\n"));
    QCOMPARE(
        outcome.err,
        QByteArray("obrantis-inspect: big.hl7: message 2: more than 1048576 bytes; skipped\n"));
}

// The guiless main makes a QCoreApplication, so the tests need no display. The .moc file is
// included because a Q_OBJECT class defined in a source file needs its generated code in the same
// unit, after the class.
QTEST_GUILESS_MAIN(TestInspect)
#include "tst_inspect.moc"
