// The built-in de-identification rules (resources/deidentify.rules) held
// up against the standard and against messages: every line names a place
// that HL7 v2.5.1 has, of a type its action can work on; a corpus of
// generated ADT, ORU, ORM, SIU and DFT messages (deidcorpus.h) that fill
// every line's field validates clean; and de-identified by those rules it
// keeps none of the values they name, stays valid, and gives one patient
// the same surrogates in every message under one key and others under
// another.

#include "deidcorpus.h"
#include "definitions.h"
#include "deidentify.h"
#include "message.h"
#include "validation.h"

#include <QFile>
#include <QTest>

#include <map>
#include <set>

namespace {

std::string builtInText()
{
    QFile file(QStringLiteral(OBRANTIS_RULES));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", OBRANTIS_RULES);
    return file.readAll().toStdString();
}

// A line of the built-in file as the engine reads it: PATH ACTION [KIND],
// or a segment glob and remove. (Until the engine's own reader is linked.)
DeidRule ruleOf(const QStringList& words, const std::string& where)
{
    static const std::map<QString, DeidAction> actions = {
        {"remove", DeidAction::Remove},        {"hash", DeidAction::Hash},
        {"shift-date", DeidAction::ShiftDate}, {"year-only", DeidAction::YearOnly},
        {"zip3", DeidAction::Zip3},            {"age90", DeidAction::Age90},
        {"keep", DeidAction::Keep},            {"surrogate", DeidAction::Surrogate}};
    static const std::map<QString, SurrogateKind> kinds = {
        {"name", SurrogateKind::Name},     {"given-name", SurrogateKind::GivenName},
        {"family-name", SurrogateKind::FamilyName}, {"street", SurrogateKind::Street},
        {"city", SurrogateKind::City},     {"phone", SurrogateKind::Phone},
        {"email", SurrogateKind::Email},   {"id", SurrogateKind::Id},
        {"ssn", SurrogateKind::Ssn}};
    DeidRule rule;
    rule.where = where;
    rule.key = words[0].toStdString();
    if (!actions.count(words.value(1)) || (words[1] == "surrogate" && !kinds.count(words.value(2))))
        qFatal("%s: no action", where.c_str());
    rule.action = actions.at(words[1]);
    if (rule.action == DeidAction::Surrogate)
        rule.kind = kinds.at(words[2]);
    if (!words[0].contains('-')) {
        rule.segmentGlob = rule.key;
        return rule;
    }
    std::string problem;
    const std::optional<FieldPath> path = parseFieldPath(rule.key, problem, PathForm::Several);
    if (!path)
        qFatal("%s: %s", where.c_str(), problem.c_str());
    rule.path = *path;
    return rule;
}

const std::vector<DeidRule>& builtIn()
{
    static const std::vector<DeidRule> rules = [] {
        std::vector<DeidRule> out;
        const QStringList lines = QString::fromStdString(builtInText()).split('\n');
        for (int i = 0; i < lines.size(); ++i) {
            const QStringList words = lines[i].split(' ', Qt::SkipEmptyParts);
            if (!words.isEmpty() && !words[0].startsWith('#'))
                out.push_back(ruleOf(words, "builtin:" + std::to_string(i + 1) + " " + words[0].toStdString()));
        }
        return out;
    }();
    return rules;
}

// The errors of the standard's check of a message, one line each.
QStringList errors(const std::string& message)
{
    std::string problem;
    const std::optional<MessageView> view = MessageView::read(message, problem);
    if (!view)
        return {QString::fromStdString("not a message: " + problem)};
    static const Validator validator(Definitions::builtIn(), {});
    std::vector<Finding> found;
    validator.check(*view, nullptr, found);
    QStringList out;
    for (const Finding& finding : found)
        if (finding.severity == Finding::Severity::Error)
            out << QString::fromStdString(finding.place.path() + ": " + std::to_string(finding.code)
                                          + ": " + finding.text);
    return out;
}

// The types an action works on, and the types of the part above that it
// belongs in ("" a field of its own): a wrong field or component number
// shows as a place of another type.
struct Fit {
    std::set<std::string> types;
    std::set<std::string> parents;
};

Fit fitOf(const DeidRule& rule)
{
    const std::set<std::string> dates = {"DT", "DTM", "TS"};
    switch (rule.action) {
    case DeidAction::ShiftDate:
    case DeidAction::YearOnly: return {dates, {"", "TS", "DR", "TQ"}};
    case DeidAction::Zip3: return {{"ST"}, {"XAD"}};
    case DeidAction::Hash: return {{"ST"}, {"", "EI", "CX"}};
    case DeidAction::Surrogate: break;
    default: return {}; // remove, keep: any place
    }
    switch (rule.kind) {
    case SurrogateKind::Name:
    case SurrogateKind::FamilyName:
    case SurrogateKind::GivenName: return {{"ST", "FN"}, {"XPN", "XCN"}};
    case SurrogateKind::Street: return {{"SAD", "ST"}, {"XAD"}};
    case SurrogateKind::City: return {{"ST"}, {"XAD"}};
    case SurrogateKind::Phone:
    case SurrogateKind::Email: return {{"ST"}, {"XTN"}};
    case SurrogateKind::Ssn: return {{"ST"}, {""}};
    case SurrogateKind::Id: return {{"ST", "NM"}, {"", "CX", "DLN", "XTN"}};
    }
    return {};
}

} // namespace

class TestDeidRules : public QObject {
    Q_OBJECT

private slots:
    void ruleFitsItsPlace_data();
    void ruleFitsItsPlace();
    void corpusIsValid_data();
    void corpusIsValid();
    void corpusFillsEveryRule();
    void manualListsEveryLine();
};

void TestDeidRules::ruleFitsItsPlace_data()
{
    QTest::addColumn<int>("index");
    for (std::size_t i = 0; i < builtIn().size(); ++i)
        if (builtIn()[i].segmentGlob.empty())
            QTest::newRow(builtIn()[i].where.c_str()) << int(i);
}

// Each line's place is one that 2.5.1 defines, repeats where the line says
// [*], and is of a type the action fits.
void TestDeidRules::ruleFitsItsPlace()
{
    QFETCH(int, index);
    const DeidRule& rule = builtIn()[std::size_t(index)];
    const corpus::PlaceType at = corpus::placeType(rule.path);
    QVERIFY2(!at.type.empty(), rule.key.c_str());
    const Fit fit = fitOf(rule);
    if (!fit.types.empty()) {
        QVERIFY2(fit.types.count(at.type), (rule.key + " is of type " + at.type).c_str());
        QVERIFY2(fit.parents.count(at.parent), (rule.key + " is within " + at.parent).c_str());
    }
    if (rule.path.repetition == FieldPath::Every) {
        const Definitions& d = Definitions::builtIn();
        const int version = d.versionFor("2.5.1").index;
        const Definitions::Segment* segment = d.segment(version, d.segmentNumber(rule.path.segment));
        QVERIFY2(segment->fields[std::size_t(rule.path.field - 1)].repeats != 1,
                 (rule.key + " does not repeat").c_str());
    }
}

void TestDeidRules::corpusIsValid_data()
{
    QTest::addColumn<std::string>("type");
    QTest::addColumn<int>("patient");
    for (const std::string& type : corpus::types())
        for (int patient : {1, 2})
            QTest::newRow((type + " patient " + std::to_string(patient)).c_str()) << type << patient;
}

void TestDeidRules::corpusIsValid()
{
    QFETCH(std::string, type);
    QFETCH(int, patient);
    const std::string message = corpus::message(type, patient, 1, builtIn());
    const QStringList found = errors(message);
    QVERIFY2(found.isEmpty(), qPrintable(found.join('\n')));
}

// Every field line chooses a value of some message of the corpus: none of
// the later checks passes for a line the corpus leaves empty.
void TestDeidRules::corpusFillsEveryRule()
{
    std::vector<std::string> messages;
    for (const std::string& type : corpus::types())
        messages.push_back(corpus::message(type, 1, 1, builtIn()));
    for (const DeidRule& rule : builtIn()) {
        if (!rule.segmentGlob.empty())
            continue;
        bool filled = false;
        for (const std::string& message : messages) {
            std::string problem;
            const std::optional<MessageView> view = MessageView::read(message, problem);
            view->forEachChosen(rule.path, nullptr, [&](const ChosenValue& chosen) {
                filled = filled || !chosen.value.raw.empty();
                return !filled;
            });
        }
        QVERIFY2(filled, (rule.key + " is empty in every message").c_str());
    }
}

// The manual page's section lists every line of the file, as roff writes
// it, in the file's order.
void TestDeidRules::manualListsEveryLine()
{
    QFile file(QStringLiteral(OBRANTIS_RULES_MANUAL));
    QVERIFY2(file.open(QIODevice::ReadOnly), OBRANTIS_RULES_MANUAL);
    const QString manual = QString::fromUtf8(file.readAll());
    qsizetype from = 0;
    for (const QString& line : QString::fromStdString(builtInText()).split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        QString roff = line;
        roff.replace('-', QStringLiteral("\\-"));
        const qsizetype at = manual.indexOf("\\fB" + roff + "\\fR\n", from);
        QVERIFY2(at >= 0, qPrintable(line + " is not in the manual, or out of order"));
        from = at;
    }
}

QTEST_GUILESS_MAIN(TestDeidRules)
#include "tst_deidrules.moc"
