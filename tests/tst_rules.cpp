// obrantis-listen's rules and reply templates, without the network: rules
// read or refused with where and why, the rule that decides for a message,
// "times", and templates filled across separators.

#include "acknowledgement.h"
#include "rules.h"
#include "template.h"

#include <QTest>

#include <map>

namespace {

// Reply files by name, for the rules to read.
std::map<std::string, std::string> replyFiles;

bool readFromMap(const std::string& path, std::string& bytes, std::string& problem)
{
    const auto found = replyFiles.find(path);
    if (found == replyFiles.end()) {
        problem = "No such file or directory";
        return false;
    }
    bytes = found->second;
    return true;
}

const std::string Adt = "MSH|^~\\&|APP|OLDLAB|||20260101||ADT^A01|RETRY7|P|2.5\r"
                        "PID|1||12345^^^H||DOE^JANE||19800101|F\r";

std::string where(const Decision& decision)
{
    std::string out;
    for (const Rule* delay : decision.delays)
        out += delay->where + " ";
    return out + (decision.rule ? decision.rule->where : "none");
}

} // namespace

class TestRules : public QObject {
    Q_OBJECT
private slots:
    void init();
    void badRules_data();
    void badRules();
    void decisions_data();
    void decisions();
    void decisionsByValidity_data();
    void decisionsByValidity();
    void timesRunOut();
    void segmentsNoVersionDefinesAreSaid_data();
    void segmentsNoVersionDefinesAreSaid();
    void aRulesFileSkipsCommentsAndNamesItsLines();
    void aTrailingCommentIsNoPartOfTheRule_data();
    void aTrailingCommentIsNoPartOfTheRule();
    void repliesAcrossSeparators_data();
    void repliesAcrossSeparators();
    void repliesInOneCharacterSet_data();
    void repliesInOneCharacterSet();
    void acceptanceTextGoesToMsa3();
};

void TestRules::init()
{
    replyFiles = {{"ok.hl7", "MSH|^~\\&|X\nMSA|AA|${MSH-10}\n"},
                  {"two.hl7", "MSH|^~\\&|X\rMSH|^~\\&|Y\r"},
                  {"notes.txt", "hello\n"},
                  {"dollar.hl7", "MSH|^~\\&|X|price $5\n"},
                  {"name.hl7", "MSH|^~\\&|X|${today}\n"},
                  {"sep.hl7", "MSH|^~$&|X\n"}};
}

void TestRules::badRules_data()
{
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QString>("problem");
    QTest::newRow("no action") << "MSH-9=ADT"
                               << "--rule 1: column 10: expected an action after the conditions";
    QTest::newRow("unknown action")
        << "MSH-9=ADT   ANSWER" << "--rule 1: column 13: expected an action: AA, AE, AR, reply, "
                                   "fault or delay, not 'ANSWER'";
    QTest::newRow("bad path") << "PID-x=1 AA" << "--rule 1: column 1: expected a condition "
                                                 "('PID-x=1': column 5: expected a field number";
    QTest::newRow("no operator") << "PID-5 AA" << "--rule 1: column 1: expected a condition";
    QTest::newRow("== for =")
        << "PID-5.1==DOE AA" << "--rule 1: column 1: expected a condition ('PID-5.1==DOE': '==' "
                                "is no operator; did you mean '='?)";
    QTest::newRow("!== for !=")
        << "PID-5.1!==DOE AA" << "--rule 1: column 1: expected a condition ('PID-5.1!==DOE': "
                                 "'!==' is no operator; did you mean '!='?)";
    QTest::newRow("a bad condition in brackets")
        << "OBX[3.2=K-5=1 AA" << "--rule 1: column 1: expected a condition ('OBX[3.2=K-5=1': "
                                 "column 14: expected ']' after the value";
    QTest::newRow("bad regular expression")
        << "PID-5~(a AA"
        << "--rule 1: column 1: expected a condition ('PID-5~(a': column 9: not "
           "a regular expression: missing closing parenthesis)";
    QTest::newRow("unclosed quote") << "PID-5=\"DOE, J AA"
                                    << "--rule 1: column 7: expected a closing '\"'";
    QTest::newRow("space after a comma") << "PID-5=A, PID-8=F AA"
                                         << "--rule 1: column 9: expected a condition";
    QTest::newRow("unknown fault") << "* fault boom"
                                   << "--rule 1: column 9: expected silence, close, reset or split";
    QTest::newRow("bad delay") << "* delay soon" << "--rule 1: column 9: expected milliseconds";
    QTest::newRow("times 0") << "* AE times 0"
                             << "--rule 1: column 6: expected a whole number from 1 up after "
                                "'times'";
    QTest::newRow("a reply that is missing")
        << "* reply missing.hl7" << "--rule 1: the reply missing.hl7: No such file or directory";
    QTest::newRow("a reply that is not HL7")
        << "* reply notes.txt"
        << "--rule 1: the reply notes.txt is not HL7: no message: no segment begins with MSH";
    QTest::newRow("a reply of two messages")
        << "* reply two.hl7" << "--rule 1: the reply two.hl7 holds 2 messages; a reply is one";
    QTest::newRow("a lone dollar")
        << "* reply dollar.hl7" << "--rule 1: the reply dollar.hl7, line 1, column 18: a '$' "
                                   "that begins no value: write $$ for a dollar sign";
    QTest::newRow("an unknown name")
        << "* reply name.hl7" << "--rule 1: the reply name.hl7, line 1, column 12: '${today}' is "
                                 "none of ${now}, ${control}, ${seq} or ${PATH}";
    QTest::newRow("valid and invalid at once")
        << "valid,PID-8=F,invalid AA"
        << "--rule 1: column 15: expected valid or invalid, not both";
    QTest::newRow("a word that is neither")
        << "validated AA"
        << "--rule 1: column 1: expected a condition: PATH=VALUE";
    QTest::newRow("invalid with a value") << "invalid=1 AA"
                                          << "--rule 1: column 1: expected a condition (";
    QTest::newRow("a dollar among the separators")
        << "* reply sep.hl7" << "--rule 1: the reply sep.hl7, line 1: the template's separators "
                                "(MSH-1, MSH-2) hold '$'";
}

void TestRules::badRules()
{
    QFETCH(QString, rule);
    QFETCH(QString, problem);
    Rules rules;
    std::string said;
    QVERIFY(!rules.addRule(rule.toStdString(), 1, readFromMap, said));
    QVERIFY2(QString::fromStdString(said).startsWith(problem), said.c_str());
    QVERIFY(rules.empty());
}

void TestRules::decisions_data()
{
    QTest::addColumn<QStringList>("rules");
    QTest::addColumn<std::string>("message");
    QTest::addColumn<QString>("decided"); // the delays, then the rule ("none")
    const std::string adt = Adt;
    QTest::newRow("equal") << QStringList{"MSH-9=ADT^A01 AE"} << adt << "--rule 1";
    QTest::newRow("a component") << QStringList{"MSH-9.2=A02 AE", "MSH-9.2=A01 AR"} << adt
                                 << "--rule 2";
    QTest::newRow("differs holds for an absent value")
        << QStringList{"ZZZ-1!=x AE"} << adt << "--rule 1";
    QTest::newRow("an empty value holds for an absent one")
        << QStringList{"PID-30= AE"} << adt << "--rule 1";
    QTest::newRow("a regular expression anywhere") << QStringList{"MSH-10~TRY AE"} << adt
                                                   << "--rule 1";
    QTest::newRow("all conditions must hold")
        << QStringList{"MSH-4=OLDLAB,PID-8=M AR", "MSH-4=OLDLAB,PID-8=F AE"} << adt << "--rule 2";
    QTest::newRow("a quoted value with a comma, a space and a quote")
        << QStringList{"PID-5.1=\"O'NEIL, \\\"JR\\\"\" AA"}
        << std::string("MSH|^~\\&|A\rPID|1||||O'NEIL, \"JR\"^ANN\r") << "--rule 1";
    QTest::newRow("values compared decoded")
        << QStringList{"PID-5.1=A|B AE"} << std::string("MSH|^~\\&|A\rPID|1||||A\\F\\B\r")
        << "--rule 1";
    QTest::newRow("* always holds") << QStringList{"MSH-9=ORU AE", "* AR"} << adt << "--rule 2";
    QTest::newRow("a delay, then the next rule that matches")
        << QStringList{"MSH-9.1=ADT delay 50", "MSH-9.1=ORU AE", "* AA"} << adt
        << "--rule 1 --rule 3";
    QTest::newRow("no rule") << QStringList{"MSH-9.1=ORU AE"} << adt << "none";

    // A path of several values holds when any value passes; != when every
    // value differs.
    const std::string results = "MSH|^~\\&|LAB|HOSP|||20260101||ORU^R01|R1|P|2.5\r"
                                "PID|1||12345^^^H^MR~999^^^SSA^SS\r"
                                "OBX|1|NM|NA^Sodium||140\r"
                                "OBX|2|NM|K^Potassium||6.2|||HH\r";
    QTest::newRow("any OBX, not the first") << QStringList{"OBX[*]-3.2=Potassium AE", "* AA"}
                                            << results << "--rule 1";
    QTest::newRow("!= of several: every one differs")
        << QStringList{"OBX[*]-8!=HH AE", "* AA"} << results << "--rule 2";
    QTest::newRow("!= of several, none chosen: holds")
        << QStringList{"ZZZ[*]-1!=x AE"} << results << "--rule 1";
    QTest::newRow("= of several, none chosen: fails")
        << QStringList{"ZZZ[*]-1= AE", "* AA"} << results << "--rule 2";
    QTest::newRow("an OBX chosen by its code")
        << QStringList{"OBX[3.1=NA]-8=HH AE", "OBX[3.1=K]-8=HH AR"} << results << "--rule 2";
    QTest::newRow("the identifier of a type")
        << QStringList{"PID-3[5=SS].1=999 AE"} << results << "--rule 1";
    QTest::newRow("a bracket's value with a space and a comma")
        << QStringList{"OBX[3.2=\"Potassium, serum\"]-5=6.2 AE", "OBX[3.2=K, serum]-5=6.2 AR",
                       "* AA"}
        << std::string("MSH|^~\\&|A\rOBX|1|NM|K^Potassium, serum||6.2\r") << "--rule 1";
    QTest::newRow("a regular expression without case")
        << QStringList{"PID-5.1~^doe$ AR", "PID-5.1~*^doe$ AE"} << adt << "--rule 2";
}

void TestRules::decisions()
{
    QFETCH(QStringList, rules);
    QFETCH(std::string, message);
    QFETCH(QString, decided);
    Rules read;
    std::string problem;
    int number = 0;
    for (const QString& rule : rules)
        QVERIFY2(read.addRule(rule.toStdString(), ++number, readFromMap, problem), problem.c_str());
    const auto view = MessageView::read(message, problem);
    QVERIFY(view);
    std::vector<std::int64_t> uses;
    std::mt19937 random;
    QCOMPARE(QString::fromStdString(where(decide(read, *view, uses, random))), decided);
}

void TestRules::decisionsByValidity_data()
{
    QTest::addColumn<QStringList>("rules");
    QTest::addColumn<int>("found"); // what --validate found of the message
    QTest::addColumn<QString>("decided");
    const int any = int(Validity::Any);
    const int valid = int(Validity::Valid);
    const int invalid = int(Validity::Invalid);
    QTest::newRow("invalid holds of an invalid message")
        << QStringList{"invalid AA", "* AE"} << invalid << "--rule 1";
    QTest::newRow("invalid does not hold of a valid one")
        << QStringList{"invalid AA", "* AE"} << valid << "--rule 2";
    QTest::newRow("valid does not hold of an invalid one")
        << QStringList{"valid AE"} << invalid << "none";
    QTest::newRow("valid holds of a valid one") << QStringList{"valid AE"} << valid << "--rule 1";
    QTest::newRow("with other conditions, in any case and place")
        << QStringList{"MSH-9.1=ORU,INVALID AR", "MSH-9.1=ADT,Invalid AE"} << invalid << "--rule 2";
    QTest::newRow("a delay for the invalid ones, then the next rule")
        << QStringList{"invalid delay 10", "* AA"} << invalid << "--rule 1 --rule 2";
    QTest::newRow("neither holds of a message not checked")
        << QStringList{"valid AA", "invalid AE"} << any << "none";
}

// valid and invalid are conditions like the others, on what --validate
// found of the message.
void TestRules::decisionsByValidity()
{
    QFETCH(QStringList, rules);
    QFETCH(int, found);
    QFETCH(QString, decided);
    Rules read;
    std::string problem;
    int number = 0;
    for (const QString& rule : rules)
        QVERIFY2(read.addRule(rule.toStdString(), ++number, readFromMap, problem), problem.c_str());
    const auto view = MessageView::read(Adt, problem);
    QVERIFY(view);
    std::vector<std::int64_t> uses;
    std::mt19937 random;
    QCOMPARE(
        QString::fromStdString(where(decide(read, *view, uses, random, nullptr, Validity(found)))),
        decided);
}

// A rule with times N decides N messages, then is passed over: the first
// two tries of a message are refused, the third taken.
void TestRules::timesRunOut()
{
    Rules rules;
    std::string problem;
    QVERIFY(rules.addRule("MSH-10=RETRY7 AE try later times 2", 1, readFromMap, problem));
    QVERIFY(rules.addRule("* AA", 2, readFromMap, problem));
    QCOMPARE(rules.list()[0].times, std::int64_t(2));
    QCOMPARE(rules.list()[0].text, std::string("try later"));
    const auto view = MessageView::read(Adt, problem);
    std::vector<std::int64_t> uses;
    std::mt19937 random;
    QStringList codes;
    for (int i = 0; i < 4; ++i)
        codes << QString::fromStdString(std::string(
            ackCodeName(decide(rules, *view, uses, random).rule->code)));
    QCOMPARE(codes, (QStringList{"AE", "AE", "AA", "AA"}));
}

void TestRules::segmentsNoVersionDefinesAreSaid_data()
{
    QTest::addColumn<QStringList>("rules");
    QTest::addColumn<QString>("said");
    QTest::newRow("a misspelt segment")
        << QStringList{"PDI-3.1=X AE"}
        << "--rule 1: PDI-3.1=X: no HL7 version defines a segment PDI, and it is no Z-segment\n";
    QTest::newRow("in a second condition, of a second rule")
        << QStringList{"MSH-9=ADT AA", "MSH-9=ADT,OBR[*]-4=X,PV3-2=1 AE"}
        << "--rule 2: PV3-2=1: no HL7 version defines a segment PV3, and it is no Z-segment\n";
    QTest::newRow("each one said")
        << QStringList{"PDI-3=X AE", "MHS-10=1 AR"}
        << "--rule 1: PDI-3=X: no HL7 version defines a segment PDI, and it is no Z-segment\n"
           "--rule 2: MHS-10=1: no HL7 version defines a segment MHS, and it is no Z-segment\n";
    QTest::newRow("a Z-segment, and segments of the standard")
        << QStringList{"ZPI-1=X AE", "MSH-9=ADT,PID-3=1,OBX[*]-5=2,NK1-2=3 AA"} << "";
}

// A segment that no version defines never matches: the rules say which,
// so that the listener can warn and --check-rules refuse.
void TestRules::segmentsNoVersionDefinesAreSaid()
{
    QFETCH(QStringList, rules);
    QFETCH(QString, said);
    Rules read;
    std::string problem;
    int number = 0;
    bool good = true;
    for (const QString& rule : rules)
        good = good && read.addRule(rule.toStdString(), ++number, readFromMap, problem);
    QVERIFY2(good, problem.c_str());
    QCOMPARE(QString::fromStdString(read.undefinedSegments()), said);
}

void TestRules::aRulesFileSkipsCommentsAndNamesItsLines()
{
    Rules rules;
    std::string problem;
    const std::string file = "# lab rules\n\n   \nMSH-9.1=QBP   reply ok.hl7\n  # indented\n"
                             "*   fault close\n";
    QVERIFY2(rules.addFile(file, "rules/lab.rules", "", readFromMap, problem), problem.c_str());
    QCOMPARE(rules.list().size(), std::size_t(2));
    QCOMPARE(rules.list()[0].where, std::string("rules/lab.rules:4"));
    QCOMPARE(rules.list()[1].where, std::string("rules/lab.rules:6"));
    QCOMPARE(rules.list()[1].fault.kind, Fault::Close);
    // A reply file is taken from the rules file's folder.
    replyFiles["rules/ok.hl7"] = replyFiles["ok.hl7"];
    Rules inFolder;
    QVERIFY(inFolder.addFile("* reply ok.hl7\n", "rules/lab.rules", "rules", readFromMap, problem));
    QVERIFY(!inFolder.addFile("* AA\n* nothing\n", "rules/lab.rules", "rules", readFromMap, problem));
    QVERIFY2(problem.starts_with("rules/lab.rules:2: column 3: expected an action"),
             problem.c_str());
}

// A '#' after white space, outside double quotes, begins a comment; one
// inside a word, or a quoted value, is the rule's own.
void TestRules::aTrailingCommentIsNoPartOfTheRule_data()
{
    QTest::addColumn<QString>("rule");
    QTest::addColumn<std::string>("message");
    QTest::addColumn<bool>("decides");
    QTest::addColumn<QString>("action"); // as --check-rules shows it
    QTest::addColumn<QString>("text");   // into ERR-8 or MSA-3
    QTest::addColumn<int>("times");
    const std::string adt = Adt;
    const std::string hashed = "MSH|^~\\&|A||||20260101||ADT^A01|RUN#1|P|2.5\r"
                               "PID|1||7||DOE #2^JANE\r";
    QTest::newRow("after an acknowledgement's text")
        << "* AE not here  # for the retry test" << adt << true << "AE not here" << "not here" << 0;
    QTest::newRow("after a tab") << "* AR\t# refused" << adt << true << "AR" << "" << 0;
    QTest::newRow("after times") << "* AE try later times 2 # twice, then taken" << adt << true
                                 << "AE try later" << "try later" << 2;
    QTest::newRow("after a reply's file")
        << "* reply ok.hl7   # the usual answer" << adt << true << "reply ok.hl7" << "" << 0;
    QTest::newRow("after conditions") << "MSH-4=OLDLAB,PID-8=F AA # old lab, women" << adt << true
                                      << "AA" << "" << 0;
    QTest::newRow("in a regular expression") << "MSH-10~#1 AA" << hashed << true << "AA" << ""
                                             << 0;
    QTest::newRow("in a regular expression, not met") << "MSH-10~#1 AA" << adt << false << "AA"
                                                      << "" << 0;
    QTest::newRow("in a quoted value, then a comment")
        << "PID-5.1=\"DOE #2\" AE known # by name" << hashed << true << "AE known" << "known" << 0;
    QTest::newRow("within a word of the text") << "* AE error#5" << adt << true << "AE error#5"
                                               << "error#5" << 0;
    QTest::newRow("in a quoted text: the text without its quotes")
        << "* AE \"Bed # 4 is full, call\" times 2 # ward 3" << adt << true
        << "AE \"Bed # 4 is full, call\"" << "Bed # 4 is full, call" << 2;
    QTest::newRow("a quoted text with a quote in it")
        << "* AA \"said \\\"no\\\"\"" << adt << true << "AA \"said \\\"no\\\"\""
        << "said \"no\"" << 0;
}

void TestRules::aTrailingCommentIsNoPartOfTheRule()
{
    QFETCH(QString, rule);
    QFETCH(std::string, message);
    QFETCH(bool, decides);
    QFETCH(QString, action);
    QFETCH(QString, text);
    QFETCH(int, times);
    Rules rules;
    std::string problem;
    QVERIFY2(rules.addRule(rule.toStdString(), 1, readFromMap, problem), problem.c_str());
    const Rule& read = rules.list().front();
    QCOMPARE(QString::fromStdString(read.action), action);
    QCOMPARE(QString::fromStdString(read.text), text);
    QCOMPARE(read.times, std::int64_t(times));
    if (read.kind == Rule::Reply)
        QCOMPARE(read.replyFile, std::string("ok.hl7"));
    const auto view = MessageView::read(message, problem);
    QVERIFY2(view, problem.c_str());
    std::vector<std::int64_t> uses;
    std::mt19937 random;
    QCOMPARE(decide(rules, *view, uses, random).rule != nullptr, decides);
}

void TestRules::repliesAcrossSeparators_data()
{
    QTest::addColumn<std::string>("reply");
    QTest::addColumn<std::string>("message");
    QTest::addColumn<QByteArray>("filled");
    const std::string odd = "MSH#@~%&#APP#HOSP#####QBP@Q22#Q1#P#2.5\r"
                            "QPD#Q22@Find#TAG|7#@PID.5.1.1@DOE\r"
                            "PID#1####DOE@JANE\r";
    QTest::newRow("odd message, standard reply")
        << std::string("MSH|^~\\&|EMPI|${MSH-3}|||${now}||RSP^K22|${control}|P|2.5\r"
                       "MSA|AA|${MSH-10}\rQAK|${QPD-2}|OK|${QPD-1}\r${QPD}\rPID|1||||${PID-5}|$$5\r"
                       "NTE|${ZZZ-1}|${seq}\r")
        << odd
        << QByteArray("MSH|^~\\&|EMPI|APP|||20261216120000||RSP^K22|OL9|P|2.5\r"
                      "MSA|AA|Q1\rQAK|TAG\\F\\7|OK|Q22^Find\rQPD|Q22^Find|TAG\\F\\7|^PID.5.1.1^DOE\r"
                      "PID|1||||DOE^JANE|$5\rNTE||42\r");
    QTest::newRow("standard message, odd reply")
        << std::string("MSH#@~%&#EMPI#${MSH-3}\r${PID}\rNTE#${PID-5.1}#${MSH-1}#${MSH-2}\r")
        << std::string("MSH|^~\\&|APP\rPID|1||7#8||DOE&X^JANE\r")
        << QByteArray("MSH#@~%&#EMPI#APP\rPID#1##7%F%8##DOE&X@JANE\rNTE#DOE&X#|#^%R%\\%T%\r");
    QTest::newRow("a segment of another message's separators, in the template's")
        << std::string("MSH|^~\\&|R\r${QPD}\r")
        << std::string("MSH#@$%!#APP\rQPD#Q22@Find#TAG7#A@B$C!D%S%E\r")
        << QByteArray("MSH|^~\\&|R\rQPD|Q22^Find|TAG7|A^B~C&D@E\r");
    QTest::newRow("text, not escapes, goes across: each read back the same")
        << std::string("MSH|:~?&|R\rNTE|${NTE-1}\r")
        << std::string("MSH|^~\\&|A\rNTE|a\\S\\b:c?d\\H\\e\\N\\\r")
        << QByteArray("MSH|:~?&|R\rNTE|a^b?S?c?E?d?H?e?N?\r");
    QTest::newRow("the same separators: copied as they stand")
        << std::string("MSH|^~\\&|R\r${MSH}\r") << std::string("MSH|^~\\&|APP|\\H\\x\r")
        << QByteArray("MSH|^~\\&|R\rMSH|^~\\&|APP|\\H\\x\r");
    QTest::newRow("a segment slot alone on its line, absent: no segment, no empty one")
        << std::string("MSH|^~\\&|R\r${ZZZ}\rNTE|1\r${QPD}\r")
        << std::string("MSH|^~\\&|A\rPID|1\r") << QByteArray("MSH|^~\\&|R\rNTE|1\r");
    QTest::newRow("a segment slot among text, absent: the text's line stays")
        << std::string("MSH|^~\\&|R\rNTE|1|${ZZZ}\r${ZZZ}|x\r") << std::string("MSH|^~\\&|A\r")
        << QByteArray("MSH|^~\\&|R\rNTE|1|\r|x\r");
}

void TestRules::repliesAcrossSeparators()
{
    QFETCH(std::string, reply);
    QFETCH(std::string, message);
    QFETCH(QByteArray, filled);
    std::string problem;
    const auto made = MessageTemplate::parse(reply, replyNames(), problem);
    QVERIFY2(made, problem.c_str());
    const auto view = MessageView::read(message, problem);
    QVERIFY2(view, problem.c_str());
    std::string out;
    Charsets charsets;
    fillReply(out, *made, *view, {"20261216120000", "OL9", 42}, charsets);
    QCOMPARE(QByteArray::fromStdString(out), filled);
    QVERIFY(out.size() >= made->fixedSize());
}

void TestRules::repliesInOneCharacterSet_data()
{
    QTest::addColumn<std::string>("reply");
    QTest::addColumn<std::string>("message");
    QTest::addColumn<QByteArray>("filled");
    // A header up to MSH-18, which then follows.
    const std::string to18 = "MSH|^~\\&|R" + std::string(15, '|');
    const std::string from18 = "MSH|^~\\&|A" + std::string(15, '|');
    const std::string utf8 = "MSH|^~\\&|A\rPID|1||1||M\xC3\x9CLLER^J\xC3\x9CRGEN\r";
    const std::string latin = from18 + "8859/1\rPID|1||1||M\xDCLLER^J\xDCRGEN\r";
    const std::string guessed = "MSH|^~\\&|A\rPID|1||1||M\xDCLLER^J\xDCRGEN\r";
    QTest::newRow("the template names 8859/1: a UTF-8 value goes into it")
        << to18 + "8859/1\rNTE|1|${PID-5}\r" << utf8
        << QByteArray::fromStdString(to18 + "8859/1\rNTE|1|M\xDCLLER^J\xDCRGEN\r");
    QTest::newRow("the template names UTF-8: an 8859/1 value goes into it")
        << to18 + "UNICODE UTF-8\rNTE|1|${PID-5.1}\r" << latin
        << QByteArray::fromStdString(to18 + "UNICODE UTF-8\rNTE|1|M\xC3\x9CLLER\r");
    QTest::newRow("the same set by another name: the bytes as they stand")
        << to18 + "ISO IR100\rNTE|1|${PID-5}\r" << latin
        << QByteArray::fromStdString(to18 + "ISO IR100\rNTE|1|M\xDCLLER^J\xDCRGEN\r");
    QTest::newRow("a whole segment into the template's set")
        << to18 + "8859/1\r${PID}\r" << utf8
        << QByteArray::fromStdString(to18 + "8859/1\rPID|1||1||M\xDCLLER^J\xDCRGEN\r");
    QTest::newRow("converted, then escaped in the template's separators")
        << "MSH*#~!&*R" + std::string(15, '*') + "8859/1\rNTE*1*${PID-5}\r"
        << std::string("MSH|^~\\&|A\rPID|1||1||M\xC3\x9C*X^Y\r")
        << QByteArray::fromStdString("MSH*#~!&*R" + std::string(15, '*')
                                     + "8859/1\rNTE*1*M\xDC!F!X#Y\r");
    QTest::newRow("naming none, it answers in the message's set and says so")
        << std::string("MSH|^~\\&|R\rNTE|1|Befund für ${PID-5.1}\r") << latin
        << QByteArray::fromStdString(to18 + "8859/1\rNTE|1|Befund f\xFCr M\xDCLLER\r");
    QTest::newRow("naming none, for 8859/1 guessed: its text converted, no MSH-18")
        << std::string("MSH|^~\\&|R\rNTE|1|Befund für ${PID-5.1}\r") << guessed
        << QByteArray("MSH|^~\\&|R\rNTE|1|Befund f\xFCr M\xDCLLER\r");
    QTest::newRow("naming none, for UTF-8: as it stands")
        << std::string("MSH|^~\\&|R\rNTE|1|Befund für ${PID-5.1}\r") << utf8
        << QByteArray("MSH|^~\\&|R\rNTE|1|Befund f\xC3\xBCr M\xC3\x9CLLER\r");
    // With S as the field separator, "MSH" reads as a segment "M": MSH-18
    // cannot be set.
    QTest::newRow("a header whose MSH-18 cannot be set: the reply as it is")
        << std::string("MSHS^~\\&SR\rNTES1Sfür\r") << latin
        << QByteArray("MSHS^~\\&SR\rNTES1Sf\xFCr\r");
    QTest::newRow("MSH-18 filled in from the message: given once")
        << to18 + "${MSH-18}\rNTE|1|${PID-5.1}\r" << latin
        << QByteArray::fromStdString(to18 + "8859/1\rNTE|1|M\xDCLLER\r");
}

// A reply is in one character set, whichever sets its template and the
// message answered are in.
void TestRules::repliesInOneCharacterSet()
{
    QFETCH(std::string, reply);
    QFETCH(std::string, message);
    QFETCH(QByteArray, filled);
    std::string problem;
    const auto made = MessageTemplate::parse(reply, replyNames(), problem);
    QVERIFY2(made, problem.c_str());
    const auto view = MessageView::read(message, problem);
    QVERIFY2(view, problem.c_str());
    std::string out = "kept|";
    Charsets charsets;
    fillReply(out, *made, *view, {"20261216120000", "OL9", 42}, charsets);
    QCOMPARE(QByteArray::fromStdString(out), "kept|" + filled);
}

void TestRules::acceptanceTextGoesToMsa3()
{
    std::string problem;
    const auto view = MessageView::read(Adt, problem);
    AckRequest request{AckCode::Accept, {}, "OL1", "20261216", "welcome | back", {}};
    const AckReply ack = acknowledge(*view, request);
    QVERIFY2(ack.text.find("\rMSA|AA|RETRY7|welcome \\F\\ back\r") != std::string::npos,
             ack.text.c_str());
}

QTEST_GUILESS_MAIN(TestRules)
#include "tst_rules.moc"
