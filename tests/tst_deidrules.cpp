// The built-in de-identification rules (resources/deidentify.rules) held
// up against the standard and against messages: every line names a place
// that HL7 v2.5.1 has, of a type its action can work on; a corpus of
// generated ADT, ORU, ORM, SIU and DFT messages (deidcorpus.h) that fill
// every line's field validates clean; and de-identified by those rules it
// keeps none of the values they name, stays valid, and gives one patient
// the same surrogates in every message under one key and others under
// another.

#include "deidcorpus.h"
#include "deidkey.h"
#include "definitions.h"
#include "deidentify.h"
#include "message.h"
#include "validation.h"

#include <QFile>
#include <QTest>

#include <set>

namespace {

std::string builtInText()
{
    QFile file(QStringLiteral(OBRANTIS_RULES));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", OBRANTIS_RULES);
    return file.readAll().toStdString();
}

const DeidRules& builtInRules()
{
    static const DeidRules rules = [] {
        DeidRules read;
        std::string problem;
        const std::string text = builtInText();
        if (!read.addFile(text, "builtin", text, problem))
            qFatal("the built-in rules do not read: %s", problem.c_str());
        return read;
    }();
    return rules;
}

const std::vector<DeidRule>& builtIn()
{
    return builtInRules().list();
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
    case DeidAction::YearOnly:
        return {dates, {"", "TS", "DR", "TQ"}};
    case DeidAction::Zip3:
        return {{"ST"}, {"XAD"}};
    case DeidAction::Hash:
        return {{"ST"}, {"", "EI", "CX"}};
    case DeidAction::Surrogate:
        break;
    default:
        return {}; // remove, keep: any place
    }
    switch (rule.kind) {
    case SurrogateKind::Name:
    case SurrogateKind::FamilyName:
    case SurrogateKind::GivenName:
        return {{"ST", "FN"}, {"XPN", "XCN"}};
    case SurrogateKind::Street:
        return {{"SAD", "ST"}, {"XAD"}};
    case SurrogateKind::City:
        return {{"ST"}, {"XAD"}};
    case SurrogateKind::Phone:
    case SurrogateKind::Email:
        return {{"ST"}, {"XTN"}};
    case SurrogateKind::Ssn:
        return {{"ST"}, {""}};
    case SurrogateKind::Id:
        return {{"ST", "NM"}, {"", "CX", "DLN", "XTN"}};
    }
    return {};
}

// The leaves of 4 characters or more of each value a field line chooses
// in message, escapes as they stand: what no output may hold any more.
std::set<std::string> originals(const std::string& message)
{
    std::string problem;
    const std::optional<MessageView> view = MessageView::read(message, problem);
    const Separators& marks = view->separators();
    std::set<std::string> out;
    for (const DeidRule& rule : builtIn()) {
        if (!rule.segmentGlob.empty() || rule.action == DeidAction::Keep)
            continue;
        view->forEachChosen(rule.path, nullptr, [&](const ChosenValue& chosen) {
            std::string leaf;
            for (char c : std::string(chosen.value.raw) + marks.component) {
                if (c == marks.component || c == marks.subcomponent || c == marks.repetition) {
                    if (leaf.size() >= 4)
                        out.insert(leaf);
                    leaf.clear();
                } else {
                    leaf += c;
                }
            }
            return true;
        });
    }
    return out;
}

// The message de-identified by the built-in rules under key, by an
// engine of its own (as each run makes one).
std::string deidentified(const std::string& message, const std::string& key)
{
    const HmacKey hash(key);
    Deidentifier engine(builtInRules(), hash);
    std::string out = message;
    std::string problem;
    if (!engine.apply(out, problem))
        qFatal("cannot de-identify: %s", problem.c_str());
    return out;
}

std::string valueAt(const std::string& message, const char* path)
{
    std::string problem;
    const std::optional<MessageView> view = MessageView::read(message, problem);
    const std::optional<FieldPath> at = parseFieldPath(path, problem, PathForm::Several);
    if (!view || !at)
        qFatal("%s", problem.c_str());
    return view->text(*at).value_or(std::string());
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
    void noOriginalStays_data() { corpusIsValid_data(); }
    void noOriginalStays();
    void validStaysValid_data() { corpusIsValid_data(); }
    void validStaysValid();
    void onePatientAcrossMessages();
    void nameInFreeText();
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
        const Definitions::Segment* segment =
            d.segment(version, d.segmentNumber(rule.path.segment));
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
            QTest::newRow((type + " patient " + std::to_string(patient)).c_str())
                << type << patient;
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

// What --verify promises, checked here by the leaves of the input: none of
// the values the rules name stands anywhere in the output, in the fields
// that held them or elsewhere.
void TestDeidRules::noOriginalStays()
{
    QFETCH(std::string, type);
    QFETCH(int, patient);
    const std::string message = corpus::message(type, patient, 1, builtIn());
    const std::set<std::string> before = originals(message);
    QVERIFY(before.size() > 20);
    const std::string after = deidentified(message, "key one");
    for (const std::string& value : before)
        QVERIFY2(after.find(value) == std::string::npos, (value + " stays").c_str());
    QVERIFY2(after.find("ZPI") == std::string::npos && after.find("ZRS") == std::string::npos,
             "a Z-segment stays");
}

// A message valid before is valid after, on the same version.
void TestDeidRules::validStaysValid()
{
    QFETCH(std::string, type);
    QFETCH(int, patient);
    const std::string message = corpus::message(type, patient, 1, builtIn());
    QVERIFY(errors(message).isEmpty());
    const QStringList found = errors(deidentified(message, "key one"));
    QVERIFY2(found.isEmpty(), qPrintable(found.join('\n')));
}

// One patient in three messages, each de-identified on its own: one name,
// one MRN and one date offset (the same date of death comes out the same)
// under one key, and others under another key.
void TestDeidRules::onePatientAcrossMessages()
{
    const char* const paths[] = {"PID-5.1", "PID-5.2", "PID-3.1", "PID-29"};
    std::vector<std::vector<std::string>> byKey;
    for (const char* key : {"key one", "key two"}) {
        std::vector<std::string> first;
        int serial = 0;
        for (const char* type : {"ADT^A01^ADT_A01", "ORU^R01^ORU_R01", "ORM^O01^ORM_O01"}) {
            const std::string message = corpus::message(type, 3, ++serial, builtIn());
            const std::string out = deidentified(message, key);
            std::vector<std::string> values;
            for (const char* path : paths) {
                values.push_back(valueAt(out, path));
                QVERIFY2(values.back() != valueAt(message, path), path);
            }
            if (first.empty())
                first = values;
            QCOMPARE(values, first);
        }
        byKey.push_back(first);
    }
    QVERIFY(byKey[0][0] + byKey[0][1] != byKey[1][0] + byKey[1][1]);
    for (std::size_t i = 2; i < std::size(paths); ++i)
        QVERIFY2(byKey[0][i] != byKey[1][i], paths[i]);
}

// The patient's name said in NTE-3 and in an OBX-5 of type TX is replaced
// there by the surrogates of PID-5.
void TestDeidRules::nameInFreeText()
{
    const corpus::Patient patient = corpus::patient(4);
    const std::string message = corpus::message("ORU^R01^ORU_R01", 4, 1, builtIn());
    QVERIFY(valueAt(message, "NTE-3").find(patient.family) != std::string::npos);
    const std::string out = deidentified(message, "key one");
    const std::string family = valueAt(out, "PID-5.1");
    const std::string given = valueAt(out, "PID-5.2");
    for (const char* path : {"NTE-3", "OBX[2=TX]-5"}) {
        const std::string text = valueAt(out, path);
        QVERIFY2(text.find(patient.family) == std::string::npos, path);
        QVERIFY2(text.find(patient.given) == std::string::npos, path);
        QCOMPARE(text, "Spoke with " + given + " " + family + " about the results.");
    }
}

QTEST_GUILESS_MAIN(TestDeidRules)
#include "tst_deidrules.moc"
