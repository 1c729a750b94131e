// The standard's check of a message: crafted messages, one or more for
// each kind of finding, each found at its path; a batch file's counts,
// from the envelopes the reader hands on; and a check over the data
// itself: for every structure of every version, a message made of what
// the definitions require validates clean, and a few changes to it are
// each found where they were made.

#include "definitions.h"
#include "message.h"
#include "messagereader.h"
#include "structure.h"
#include "validation.h"

#include <QTest>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

// The structures the self-check cannot make a message of (see skipped).
constexpr int ExpectedSkips = 0;

// Lines written with \n, as the segments of a message (each ended by CR).
std::string segments(const QByteArray& text)
{
    std::string bytes = text.toStdString();
    std::replace(bytes.begin(), bytes.end(), '\n', '\r');
    return bytes;
}

// A finding as the program writes it, the file and message aside.
QString line(const Finding& finding)
{
    return QString::fromStdString(finding.place.path() + ": " + severityName(finding.severity) + " "
                                  + std::to_string(finding.code) + ": " + finding.text);
}

QStringList lines(const std::vector<Finding>& found)
{
    QStringList out;
    for (const Finding& finding : found)
        out << line(finding);
    return out;
}

std::vector<Finding> validate(const std::string& bytes, const ValidationOptions& options,
                              ValidationBasis* basis = nullptr)
{
    std::string problem;
    const std::optional<MessageView> view = MessageView::read(bytes, problem);
    if (!view)
        qFatal("not a message: %s", problem.c_str());
    // The options of most checks: one validator for them all, as a program
    // makes one for its run.
    static const Validator plain(Definitions::builtIn(), {});
    const bool isPlain = !options.strict && options.version.empty() && options.tables.empty();
    std::vector<Finding> found;
    const ValidationBasis made =
        isPlain ? plain.check(*view, nullptr, found)
                : Validator(Definitions::builtIn(), options).check(*view, nullptr, found);
    if (basis)
        *basis = made;
    return found;
}

const char* const Adt = "MSH|^~\\&|ADMIT|HOSP|LAB|HOSP|20260101120000||ADT^A01^ADT_A01|C1|P|2.5.1\n"
                        "EVN|A01|20260101120000\n"
                        "PID|1||12345^^^HOSP^MR||DOE^JANE||19800101|F|||1 Main St^^Springfield^IL"
                        "||||||||||||N\n"
                        "PV1|1|I|W^1^1\n";
const char* const Old = "MSH|^~\\&|A|B|C|D|20260101||ADT^A01|1|P|2.2\n"
                        "EVN|A01|20260101\n"
                        "PID|||1||DOE||19800101|F\n"
                        "PV1||I\n";
const char* const Oru = "MSH|^~\\&|LAB|HOSP|EHR|HOSP|20260101120000||ORU^R01^ORU_R01|C2|P|2.5.1\n"
                        "PID|1||12345^^^HOSP^MR||DOE^JANE\n"
                        "OBR|1|||GLU^Glucose\n"
                        "OBX|1|NM|GLU^Glucose||5.5|mmol/L|||||F\n";

// The message with the first line that begins with from replaced by to
// (to empty: the line left out), or to added after it (after).
QByteArray edited(const char* base, const QByteArray& from, const QByteArray& to,
                  bool after = false)
{
    QList<QByteArray> out = QByteArray(base).split('\n');
    for (qsizetype i = 0; i < out.size(); ++i)
        if (out[i].startsWith(from)) {
            if (after)
                out.insert(i + 1, to);
            else if (to.isEmpty())
                out.removeAt(i);
            else
                out[i] = to;
            break;
        }
    return out.join('\n');
}

// The message with field n of its first segment of that name set to value
// (n counted as the standard counts it, MSH-1 the separator).
QByteArray changed(const char* base, const QByteArray& segment, int n, const QByteArray& value)
{
    QList<QByteArray> out = QByteArray(base).split('\n');
    for (QByteArray& line : out)
        if (line.startsWith(segment + "|")) {
            QList<QByteArray> fields = line.split('|');
            const qsizetype at = segment == "MSH" ? n - 1 : n;
            while (fields.size() <= at)
                fields << QByteArray();
            fields[at] = value;
            line = fields.join('|');
            break;
        }
    return out.join('\n');
}

// A row: the message, the options (strict; a site's table "0001=M,F"),
// and the findings, each its line or the line's start.
void row(const char* name, const QByteArray& message, const QStringList& expected,
         bool strict = false, const QByteArray& table = {})
{
    QTest::newRow(name) << message << strict << table << expected;
}

} // namespace

namespace {

// A message of one structure of one version made from the definitions: its
// required segments (a choice's first that the version defines, a
// repeating one once), each with its required fields filled with a value
// of their type (a composite through its required components, or its
// first), as the data says a valid message is.
class Maker {
public:
    Maker(const Definitions& definitions, int version)
        : defs(definitions)
        , version(version)
    {
    }

    // The segments' names; empty, and why says so, when the structure
    // asks for what cannot be made.
    std::vector<std::string> required(const StructureNode& node, std::string& why) const
    {
        std::vector<std::string> names;
        add(node, names, why);
        return why.empty() ? names : std::vector<std::string>();
    }

    // A segment with its required fields; MSH with the header of the
    // structure: its type, event and name as MSH-9 holds them.
    std::string segment(const std::string& name, const std::string& structure) const
    {
        const Definitions::Segment* definition = defs.segment(version, defs.segmentNumber(name));
        std::vector<std::string> fields(definition ? definition->fields.size() : 0);
        for (std::size_t n = 1; n <= fields.size(); ++n) {
            const Definitions::Field& field = definition->fields[n - 1];
            if (field.required())
                fields[n - 1] = value(field.type, field.table, field.length, 0);
        }
        if (name == "MSH")
            header(fields, structure);
        if (name == "OBX" && fields.size() >= 5
            && (fields[1].size() > 0 || definition->fields[4].required())) {
            fields[1] = "ST"; // OBX-2 names OBX-5's type
            fields[4] = definition->fields[4].required() ? "A" : "";
        }
        while (!fields.empty() && fields.back().empty())
            fields.pop_back();
        std::string text = name == "MSH" ? "MSH|^~\\&" : name;
        for (std::size_t n = name == "MSH" ? 3 : 1; n <= fields.size(); ++n)
            text += "|" + fields[n - 1];
        return text;
    }

    // A value of a type, within its length: a date, a time, a number, a
    // table's first value, a letter; a composite's required components.
    std::string value(int type, int table, int length, int depth) const
    {
        const std::string name = type < 0 ? std::string() : defs.typeName(type);
        const std::vector<Definitions::Field>& components = defs.components(version, type);
        if (name == "TS" || name == "DTM")
            return "20260101120000";
        if (!components.empty() && depth < 2)
            return composite(components, table, name, depth);
        if (name == "DT")
            return "20260101";
        if (name == "TM")
            return "1200";
        if (name == "NM" || name == "SI")
            return "1";
        if (name == "ID" && table > 0 && table != 396)
            if (const std::string first = tableValue(table, length); !first.empty())
                return first;
        return "A";
    }

    // A segment's fields; none for one the version gives no fields.
    const std::vector<Definitions::Field>& fields(const std::string& segment) const
    {
        static const std::vector<Definitions::Field> none;
        const Definitions::Segment* definition = defs.segment(version, defs.segmentNumber(segment));
        return definition ? definition->fields : none;
    }
    bool isNumber(const Definitions::Field& field) const
    {
        return field.type >= 0 && defs.typeName(field.type) == "NM";
    }
    bool varies(const Definitions::Field& field) const
    {
        return field.type >= 0 && defs.typeName(field.type) == "VARIES";
    }

    // The header of the structure: MSH-9 of as many components as the
    // version's MSH-9 has, the version in MSH-12.
    void header(std::vector<std::string>& fields, const std::string& structure) const
    {
        const std::string type = structure.substr(0, 3);
        const std::string event = structure.size() == 7 ? structure.substr(4) : "";
        const Definitions::Segment* msh = defs.segment(version, defs.segmentNumber("MSH"));
        const std::size_t parts = defs.components(version, msh->fields[8].type).size();
        const bool eventRequired =
            parts >= 2 && defs.components(version, msh->fields[8].type)[1].required();
        std::string nine = type;
        if (!event.empty() || eventRequired)
            nine += "^" + (event.empty() ? std::string("A01") : event);
        if (parts >= 3)
            nine += (event.empty() && !eventRequired ? "^^" : "^") + structure;
        fields.resize(std::max<std::size_t>(fields.size(), 12));
        fields[6] = "20260101120000";
        fields[8] = nine;
        fields[9] = "C1";
        fields[10] = "P";
        fields[11] = defs.versions()[std::size_t(version)];
    }

private:
    void add(const StructureNode& node, std::vector<std::string>& names, std::string& why) const
    {
        if (node.optional)
            return;
        switch (node.kind) {
        case StructureNode::Kind::Segment:
            names.push_back(node.name);
            return;
        case StructureNode::Kind::Any:
            why = "a required segment of any name";
            return;
        case StructureNode::Kind::Choice:
            for (const StructureNode& choice : node.children)
                if (defs.segment(version, defs.segmentNumber(choice.name))) {
                    names.push_back(choice.name);
                    return;
                }
            why = "a choice of segments the version does not define";
            return;
        case StructureNode::Kind::Group:
            for (const StructureNode& child : node.children)
                add(child, names, why);
            return;
        }
    }

    std::string composite(const std::vector<Definitions::Field>& components, int table,
                          const std::string& name, int depth) const
    {
        std::vector<std::string> parts(components.size());
        bool any = false;
        for (std::size_t c = 0; c < components.size(); ++c)
            if (components[c].required()) {
                parts[c] =
                    value(components[c].type, components[c].table, components[c].length, depth + 1);
                any = true;
            }
        if (!any)
            parts[0] =
                value(components[0].type, components[0].table, components[0].length, depth + 1);
        const bool coded = name == "CE" || name == "CWE" || name == "CNE";
        if (coded && table > 0)
            if (const std::string first = tableValue(table, components[0].length); !first.empty())
                parts[0] = first;
        while (!parts.empty() && parts.back().empty())
            parts.pop_back();
        std::string text;
        for (std::size_t c = 0; c < parts.size(); ++c)
            text += (c > 0 ? (depth == 0 ? "^" : "&") : "") + parts[c];
        return text;
    }

    // The table's first value in the version that fits the length.
    std::string tableValue(int table, int length) const
    {
        if (const Definitions::Table* held = defs.table(table))
            for (const Definitions::TableValue& v : held->values)
                if ((v.versions & (1u << version))
                    && (length <= 0 || int(v.value.size()) <= length))
                    return v.value;
        return {};
    }

    const Definitions& defs;
    int version;
};

// Where a message of several segments may be changed: the segments whose
// name it has once.
std::vector<std::size_t> unique(const std::vector<std::string>& names)
{
    std::vector<std::size_t> out;
    for (std::size_t i = 1; i < names.size(); ++i)
        if (std::count(names.begin(), names.end(), names[i]) == 1)
            out.push_back(i);
    return out;
}

std::string joined(const std::vector<std::string>& segments)
{
    std::string out;
    for (const std::string& segment : segments)
        out += segment + "\r";
    return out;
}

// The segment with field n set to value (MSH counted as the standard does).
std::string withValue(const std::string& segment, int n, const std::string& value)
{
    QList<QByteArray> fields = QByteArray::fromStdString(segment).split('|');
    const qsizetype at = segment.starts_with("MSH") ? n - 1 : n;
    while (fields.size() <= at)
        fields << QByteArray();
    fields[at] = QByteArray::fromStdString(value);
    return fields.join('|').toStdString();
}

bool foundAt(const std::vector<Finding>& found, int code, const std::string& path)
{
    return std::any_of(found.begin(), found.end(),
                       [&](const Finding& f) { return f.code == code && f.place.path() == path; });
}

// The findings of a message made of a structure, less the warning that
// table 0354 gives its type and event another structure: the dictionary
// keys copies of a structure by event too (ADT_A04 of ADT_A01), and a
// message made of such a copy names it in MSH-9.3, as the rows above show
// warned of.
std::vector<Finding> madeFindings(const std::string& bytes)
{
    std::vector<Finding> found = validate(bytes, {});
    std::erase_if(found, [](const Finding& f) {
        return f.code == 201 && f.place.path() == "MSH-9.3"
               && f.severity == Finding::Severity::Warning
               && f.text.starts_with("table 0354 gives ");
    });
    return found;
}

} // namespace

namespace {

// The four changes to a message made clean, each checked to be found
// where it was made, and alone; what was not, in words.
QStringList mutations(const Maker& maker, const std::vector<std::string>& names,
                      const std::vector<std::string>& made, std::map<std::string, int>& mutated)
{
    QStringList missed;
    const std::vector<std::size_t> once = unique(names);
    // Found at its path, and nothing else: no cascade of findings.
    const auto expect = [&](const char* kind, std::vector<std::string> changed, int code,
                            const std::vector<std::string>& paths) {
        const std::vector<Finding> found = madeFindings(joined(changed));
        ++mutated[kind];
        if (found.size() != 1
            || std::none_of(paths.begin(), paths.end(),
                            [&](const std::string& p) { return foundAt(found, code, p); }))
            missed << QString("%1 (%2 expected at %3): %4")
                          .arg(kind)
                          .arg(code)
                          .arg(QString::fromStdString(paths.front()))
                          .arg(lines(found).join("; "));
    };
    if (!once.empty()) {
        std::vector<std::string> changed = made;
        changed.erase(changed.begin() + std::ptrdiff_t(once.back()));
        expect("dropped", changed, 100, {names[once.back()]});
    }
    for (std::size_t k = 0; k + 1 < once.size(); ++k)
        if (once[k] + 1 == once[k + 1]) {
            std::vector<std::string> changed = made;
            std::swap(changed[once[k]], changed[once[k] + 1]);
            expect("swapped", changed, 100, {names[once[k]], names[once[k] + 1]});
            break;
        }
    // A required field of a segment other than MSH, else MSH-10; a number
    // field of one, else MSH-13.
    std::pair<std::size_t, int> required{0, 10};
    std::pair<std::size_t, int> number{0, 13};
    for (const std::size_t i : once) {
        const std::vector<Definitions::Field>& fields = maker.fields(names[i]);
        for (std::size_t n = 1; n <= fields.size(); ++n) {
            if (fields[n - 1].required() && required.first == 0 && !maker.varies(fields[n - 1]))
                required = {i, int(n)};
            if (maker.isNumber(fields[n - 1]) && number.first == 0)
                number = {i, int(n)};
        }
    }
    const auto withField = [&](std::pair<std::size_t, int> at, const std::string& value) {
        std::vector<std::string> changed = made;
        changed[at.first] = withValue(changed[at.first], at.second, value);
        return changed;
    };
    const auto pathOf = [&](std::pair<std::size_t, int> at) {
        return names[at.first] + "-" + std::to_string(at.second);
    };
    expect("emptied", withField(required, ""), 101, {pathOf(required)});
    expect("spoilt", withField(number, "A1"), 102, {pathOf(number)});
    return missed;
}

} // namespace

class TestValidation : public QObject {
    Q_OBJECT
private slots:
    void findings_data();
    void findings();
    void versionNotHeld();
    void versionNotes_data();
    void versionNotes();
    void sameHeaderOtherSeparators();
    void definitionsOfText();
    void batches_data();
    void batches();
    void envelopesInOrder();
    void manyOutOfPlace();
    void selfCheck();
};

namespace {

// 100: the structure.
void structureRows()
{
    row("PID missing", edited(Adt, "PID|", ""),
        {"PID: error 100: required segment missing, expected after EVN"});
    row("PID after PV1: one finding, at PID",
        edited(edited(Adt, "PID|", ""), "PV1|", "PID|1||12345^^^HOSP^MR||DOE^JANE", true),
        {"PID: error 100: out of place, expected after EVN"});
    row("EVN after PID: the later one out of place",
        edited(edited(Adt, "EVN|", ""), "PID|", "EVN|A01|20260101120000", true),
        {"EVN: error 100: out of place, expected after MSH"});
    row("PV1 twice", edited(Adt, "PV1|", "PV1|2|O", true),
        {"PV1[2]: error 100: repeated, where ADT_A01 does not repeat it"});
    row("a segment of another structure", edited(Adt, "PV1|", "ORC|NW", true),
        {"ORC: error 100: not a segment of ADT_A01"});
    row("an unknown segment", edited(Adt, "PID|", "PDI|1", true),
        {"PDI: error 100: no segment of any HL7 version, and no Z-segment"});
    row("a segment of a later version", edited(Adt, "PID|", "PRT|1", true),
        {"PRT: error 100: no segment of HL7 2.5.1"});
    row("a Z-segment anywhere", edited(Adt, "EVN|", "ZPI|1|local", true), {});
    row("a Z-segment when strict", edited(Adt, "EVN|", "ZPI|1|local", true),
        {"ZPI: error 100: a Z-segment, not allowed when strict"}, true);
    row("no OBR in ORU^R01", edited(Oru, "OBR|", ""),
        {"OBR: error 100: required segment missing, expected after PID"});
    row("ORU^R01 of a header alone",
        "MSH|^~\\&|LAB|HOSP|EHR|HOSP|20260101||ORU^R01^ORU_R01|C2|P|2.5.1",
        {"OBR: error 100: required group PATIENT_RESULT missing, expected after MSH"});
}

// 101-104: required fields and components ("" is a value), data types,
// tables (a site's only when given) and lengths (as read).
void valueRows()
{
    row("PID-3 empty", changed(Adt, "PID", 3, ""), {"PID-3: error 101: required field missing"});
    row("PID-3 the HL7 null", changed(Adt, "PID", 3, "\"\""), {});
    row("PV1-2 absent", changed(Adt, "PV1", 2, ""), {"PV1-2: error 101: required field missing"});
    row("CX.1 empty", changed(Adt, "PID", 3, "^^^HOSP^MR"),
        {"PID-3.1: error 101: required component missing"});
    row("CX.1, a text, holding a subcomponent", changed(Adt, "PID", 3, "12345&X^^^HOSP^MR"),
        {"PID-3.1.2: warning 102: subcomponent 2 of 2, where ST has 1"});
    row("OBX-5 not a number, as OBX-2 says NM", changed(Oru, "OBX", 5, "high"),
        {"OBX-5: error 102: not a number: high"});
    row("OBX-5 a coded value, as OBX-2 says CE",
        changed(changed(Oru, "OBX", 2, "CE"), "OBX", 5, "H^High^L"), {});
    row("PID-7 no date", changed(Adt, "PID", 7, "2026-13-45"),
        {"PID-7: error 102: not a date and time YYYY[MM[DD[HH[MM[SS[.S[S[S[S]]]]]]]]][+/-ZZZZ]: "
         "2026-13-45"});
    row("PID-8 repeated", changed(Adt, "PID", 8, "F~M"),
        {"PID-8[2]: error 102: repeated, where PID-8 does not repeat"});
    row("PID-7 of more components than TS", changed(Adt, "PID", 7, "19800101^^X"),
        {"PID-7.3: warning 102: component 3 of 3, where TS has 2"});
    row("the same when strict", changed(Adt, "PID", 7, "19800101^^X"),
        {"PID-7.3: error 102: component 3 of 3, where TS has 2"}, true);
    row("EVN-2 a subcomponent in a time", changed(Adt, "EVN", 2, "20260101120000&X"),
        {"EVN-2.1.2: warning 102: subcomponent 2 of 2, where TS has 1"});
    row("PID-24 not in table 0136", changed(Adt, "PID", 24, "Q"),
        {"PID-24: error 103: not in table 0136 (Yes/no indicator): Q"});
    row("PID-8, user-defined, not checked", changed(Adt, "PID", 8, "X"), {});
    row("PID-8 checked by the site's table", changed(Adt, "PID", 8, "X"),
        {"PID-8: error 103: not in table 0001 (Administrative Sex): X"}, false, "0001=M,F,O,U,A,N");
    row("PID-8 in the site's table", changed(Adt, "PID", 8, "U"), {}, false, "0001=M,F,O,U,A,N");
    row("2.2's PID-8, an ID of a table that later versions give an IS, not checked",
        changed(Old, "PID", 8, "X"), {});
    row("the same by the site's table", changed(Old, "PID", 8, "X"),
        {"PID-8: error 103: not in table 0001 (Administrative Sex): X"}, false, "0001=M,F");
    row("2.2's MSH-15 not in table 0155", changed(Old, "MSH", 15, "XX"),
        {"MSH-15: error 103: not in table 0155 (Accept/application acknowledgment conditions): "
         "XX"});
    row("PID-10, a CE of a user-defined table, by the site's", changed(Adt, "PID", 10, "X^Other"),
        {"PID-10.1: error 103: not in table 0005 (Race): X"}, false, "0005=W,B");
    row("the same code of another coding system", changed(Adt, "PID", 10, "X^Other^L"), {}, false,
        "0005=W,B");
    row("PID-1 longer than 4", changed(Adt, "PID", 1, "12345"),
        {"PID-1: warning 104: 5 characters, where 2.5.1 allows 4"});
    row("OBX-2 CWE, a value type 3 long, in 2.5.1",
        changed(changed(Oru, "OBX", 2, "CWE"), "OBX", 5, "H^High^L"), {});
    row("OBX-2 XAD in 2.3",
        changed(
            changed(changed(changed(Oru, "MSH", 12, "2.3"), "MSH", 9, "ORU^R01"), "OBX", 2, "XAD"),
            "OBX", 5, "1 Main St"),
        {});
    row("OBX-2 CNE in 2.6",
        changed(changed(changed(Oru, "MSH", 12, "2.6"), "OBX", 2, "CNE"), "OBX", 5, "H^High^L"),
        {});
    row("OBX-2 CNE not yet in 2.5.1", changed(changed(Oru, "OBX", 2, "CNE"), "OBX", 5, "H^High^L"),
        {"OBX-2: error 103: not in table 0125 (Value type): CNE"});
    row("2.3.1's OBX-4 not required", changed(Oru, "MSH", 12, "2.3.1"), {});
    row("2.3's OBR-27 and ORC-7 not required",
        edited(changed(changed(Oru, "MSH", 12, "2.3"), "MSH", 9, "ORU^R01"), "PID|", "ORC|NW",
               true),
        {});
    row("PID-19 of 16 characters written in escapes",
        changed(Adt, "PID", 19, QByteArray("\\T\\").repeated(16)), {});
    row("PID-19 of 17", changed(Adt, "PID", 19, "12345678901234567"),
        {"PID-19: warning 104: 17 characters, where 2.5.1 allows 16"});
    row("XPN.2, a text, longer than 30", changed(Adt, "PID", 5, "DOE^" + QByteArray(31, 'J')),
        {"PID-5.2: warning 104: 31 characters, where 2.5.1 allows 30"});
}

// 200-203: the header.
void headerRows()
{
    row("an unknown message type", changed(Adt, "MSH", 9, "XYZ^A01^ADT_A01"),
        {"MSH-9.1: error 200: not a message type of table 0076: XYZ"});
    row("an unknown event", changed(Adt, "MSH", 9, "ADT^A99^ADT_A01"),
        {"MSH-9.2: error 201: not an event of table 0003: A99"});
    row("no structure for the type and event", changed(Adt, "MSH", 9, "ADT^R01"),
        {"MSH-9.2: error 201: no message structure for ADT^R01 in 2.5.1"});
    row("the structure from the type and event", changed(Adt, "MSH", 9, "ADT^A04"), {});
    row("a Z message type and event, left to local use", changed(Adt, "MSH", 9, "ZAB^Z01"), {});
    row("a Z event of a known type", changed(Adt, "MSH", 9, "ADT^Z01"), {});
    row("a Z type and event when strict", changed(Adt, "MSH", 9, "ZAB^Z01"),
        {"MSH-9.1: error 200: a Z message type, not allowed when strict: ZAB",
         "MSH-9.2: error 201: a Z event, not allowed when strict: Z01"},
        true);
    row("a Z event of the structure MSH-9.3 names", changed(Adt, "MSH", 9, "ADT^Z01^ADT_A01"), {});
    row("a Z event of the structure MSH-9.3 names, checked",
        changed(changed(Adt, "MSH", 9, "ADT^Z01^ADT_A01"), "PID", 3, ""),
        {"PID-3: error 101: required field missing"});
    row("MSH-9.3 of another event, the structure checked",
        changed(Adt, "MSH", 9, "ADT^A01^ORU_R01"),
        {"MSH-9.3: warning 201: table 0354 gives ADT_A01 for ADT^A01 in 2.5.1",
         "EVN: error 100: not a segment of ORU_R01",
         "OBR: error 100: required group ORDER_OBSERVATION missing, expected after PV1"});
    row("MSH-9.3 a structure of the event's own name, not table 0354's",
        changed(Adt, "MSH", 9, "ADT^A04^ADT_A04"),
        {"MSH-9.3: warning 201: table 0354 gives ADT_A01 for ADT^A04 in 2.5.1"});
    row("an unknown structure", changed(Adt, "MSH", 9, "ADT^A01^ADT_X99"),
        {"MSH-9.3: error 103: not a message structure of table 0354: ADT_X99"});
    row("an unknown processing ID", changed(Adt, "MSH", 11, "X"),
        {"MSH-11: error 202: not a processing ID of table 0103: X"});
    row("no HL7 version", changed(Adt, "MSH", 12, "2.5.9"),
        {"MSH-12: error 203: not an HL7 version of table 0104: 2.5.9"});
}

} // namespace

void TestValidation::findings_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("strict");
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<QStringList>("expected");

    row("ADT^A01 as it should be", Adt, {});
    row("ORU^R01 as it should be", Oru, {});
    row("ADT^A01 of 2.2 as it should be", Old, {});
    structureRows();
    valueRows();
    headerRows();
}

void TestValidation::findings()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, strict);
    QFETCH(QByteArray, table);
    QFETCH(QStringList, expected);

    ValidationOptions options;
    options.strict = strict;
    if (!table.isEmpty()) {
        const QList<QByteArray> parts = table.split('=');
        for (const QByteArray& value : parts[1].split(','))
            options.tables[parts[0].toStdString()].push_back(value.toStdString());
    }
    const QStringList found = lines(validate(segments(message), options));
    QCOMPARE(found.join('\n'), expected.join('\n'));
}

// A version the data does not hold is validated as the nearest before it,
// and says so; one before every version held as the first.
void TestValidation::versionNotHeld()
{
    ValidationBasis basis;
    const QByteArray later = changed(Oru, "MSH", 12, "2.8");
    QCOMPARE(lines(validate(segments(later), {}, &basis)), QStringList());
    QCOMPARE(basis.version, std::string("2.7.1"));
    QCOMPARE(basis.structure, std::string("ORU_R01"));
    QCOMPARE(basis.versionNote,
             std::string("version 2.8 is validated as 2.7.1, the nearest version before it"));

    validate(segments(Oru), {}, &basis);
    QCOMPARE(basis.version, std::string("2.5.1"));
    QCOMPARE(basis.versionNote, std::string());

    ValidationOptions asOther;
    asOther.version = "2.3.1";
    validate(segments(Oru), asOther, &basis);
    QCOMPARE(basis.version, std::string("2.3.1"));
}

// The note of what a message is validated as names where the version came
// from, and calls only a 2.x a version; an empty MSH-12 is validated as
// the newest version held.
void TestValidation::versionNotes_data()
{
    QTest::addColumn<QByteArray>("twelve");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("MSH-12 3.0, no HL7 v2 version")
        << QByteArray("3.0") << QString() << "2.7.1"
        << "MSH-12 3.0 is validated as 2.7.1, the newest version held"
        << QStringList{"MSH-12: error 203: not an HL7 version of table 0104: 3.0"};
    QTest::newRow("MSH-12 empty") << QByteArray() << QString() << "2.7.1"
                                  << "no version (MSH-12 empty) is validated as 2.7.1, the newest "
                                     "version held"
                                  << QStringList{"MSH-12: error 101: required field missing"};
    QTest::newRow("--hl7-version 2.9") << QByteArray("2.5.1") << "2.9"
                                       << "2.7.1"
                                       << "--hl7-version 2.9 is validated as 2.7.1, the nearest "
                                          "version before it"
                                       << QStringList();
}

void TestValidation::versionNotes()
{
    QFETCH(QByteArray, twelve);
    QFETCH(QString, option);
    QFETCH(QString, version);
    QFETCH(QString, note);
    QFETCH(QStringList, expected);
    ValidationOptions options;
    options.version = option.toStdString();
    ValidationBasis basis;
    const QStringList found =
        lines(validate(segments(changed(Oru, "MSH", 12, twelve)), options, &basis));
    QCOMPARE(QString::fromStdString(basis.version), version);
    QCOMPARE(QString::fromStdString(basis.versionNote), note);
    QCOMPARE(found.join('\n'), expected.join('\n'));
}

// The header of one message is kept for the next with the same: but the
// same bytes under other separators are another header.
void TestValidation::sameHeaderOtherSeparators()
{
    const std::string first = segments(Adt);
    std::string other = first;
    other.replace(0, 8, "MSH|#~\\&");
    QCOMPARE(lines(validate(first, {})), QStringList());
    const QStringList found = lines(validate(other, {}));
    QVERIFY2(!found.isEmpty() && found.front().startsWith("MSH-9: error 200: "),
             qPrintable(found.join('\n')));
}

// Definitions of a text of a test's own: the version chosen for a message,
// its structure by table 0354's map or by its type and event, and the
// fields' definitions.
void TestValidation::definitionsOfText()
{
    const Definitions defs("V\t2.3\t2.5\n"
                           "M\tZZA_Z01\tMSH EVN [{PID}]\t3\n"
                           "M\tZZA_Z02\tMSH PID\t2\n"
                           "F\tMSH\t1\tST\tR\t1\t1\t-\t3\n"
                           "F\tMSH\t9\t-\tR\t1\t-\t-\t3\n"
                           "F\tEVN\t1\tNM\tR\t1\t-\t-\t3\n"
                           "F\tPID\t1\tID\tO\t1\t1\t0136\t3\n"
                           "TV\t0136\tY\tYes\t3\n"
                           "TV\t0104\t2.5\tRelease 2.5\t3\n"
                           "E\tZZA\tZ03\tZZA_Z02\t2\n");
    QCOMPARE(defs.versionFor("2.4").index, 0);
    QCOMPARE(defs.versionFor("2.4").note,
             std::string("version 2.4 is validated as 2.3, the nearest version before it"));
    QCOMPARE(defs.versionFor("2.8").index, 1);
    QCOMPARE(defs.versionFor("2.0").note,
             std::string("version 2.0 is validated as 2.3, the first version held"));
    QCOMPARE(defs.versionFor("2.5").note, std::string());
    QCOMPARE(defs.structureFor(1, "ZZA", "Z03"), defs.structureNumber(1, "ZZA_Z02"));
    QCOMPARE(defs.structureFor(1, "ZZA", "Z01"), defs.structureNumber(1, "ZZA_Z01"));
    QCOMPARE(defs.structureFor(0, "ZZA", "Z03"), -1);

    std::string problem;
    const std::string bytes = segments("MSH|^~\\&|||||||ZZA^Z01|||2.5\nEVN|x\nPID|N\nPID|Y");
    const std::optional<MessageView> view = MessageView::read(bytes, problem);
    QVERIFY(view);
    std::vector<Finding> found;
    const ValidationBasis basis = Validator(defs, {}).check(*view, nullptr, found);
    QCOMPARE(basis.structure, std::string("ZZA_Z01"));
    QCOMPARE(lines(found).join('\n'), QString("EVN-1: error 102: not a number: x\n"
                                              "PID-1: error 103: not in table 0136: N"));
}

void TestValidation::batches_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("expected");

    const QByteArray message = "MSH|^~\\&|A|B|C|D|20260101||ACK|1|P|2.5.1\nMSA|AA|1\n";
    QTest::newRow("counts that add up") << "FHS|^~\\&\nBHS|^~\\&\n" + message + message
                                               + "BTS|2\nBHS|^~\\&\n" + message + "BTS|1\nFTS|2\n"
                                        << QStringList();
    QTest::newRow("BTS-1 one short")
        << "FHS|^~\\&\nBHS|^~\\&\n" + message + message + message + "BTS|2\nFTS|1\n"
        << QStringList{"BTS-1: error 100: 2, where the batch has 3 messages"};
    QTest::newRow("the second batch's BTS-1, and FTS-1")
        << "FHS|^~\\&\nBHS|^~\\&\n" + message + "BTS|1\nBHS|^~\\&\n" + message + "BTS|0\nFTS|3\n"
        << QStringList{"BTS[2]-1: error 100: 0, where the batch has 1 message",
                       "FTS-1: error 100: 3, where the file has 2 batches"};
    QTest::newRow("FTS-1 of a file of one batch")
        << "FHS|^~\\&\nBHS|^~\\&\n" + message + "BTS|1\nFTS|2\n"
        << QStringList{"FTS-1: error 100: 2, where the file has 1 batch"};
    QTest::newRow("BTS-1 no number")
        << "BHS|^~\\&\n" + message + "BTS|one\n"
        << QStringList{"BTS-1: error 102: not a count: one (the batch has 1 message)"};
    QTest::newRow("BTS-1 empty counts nothing") << "BHS|^~\\&\n" + message + "BTS\n"
                                                << QStringList();
    QTest::newRow("a batch left open")
        << "BHS|^~\\&\n" + message
        << QStringList{"BHS: warning 100: no BTS closes it, to count its messages"};
    QTest::newRow("messages without envelopes") << message + message << QStringList();
}

// The envelopes as MessageReader hands them on, fed with the messages to
// the batch count, as the programs feed it.
void TestValidation::batches()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, expected);

    std::string bytes = file.toStdString();
    MessageReader reader([&bytes](char* buffer, std::size_t size) {
        const std::size_t n = std::min(size, bytes.size());
        std::copy_n(bytes.data(), n, buffer);
        bytes.erase(0, n);
        return std::ptrdiff_t(n);
    });
    BatchCount count;
    std::vector<Finding> found;
    std::string message;
    std::string problem;
    for (MessageReader::Step step;
         (step = reader.next(message, problem)) != MessageReader::Step::End;) {
        QVERIFY(step == MessageReader::Step::Message);
        for (const EnvelopeSegment& envelope : reader.envelopes())
            count.envelope(envelope.text, found);
        count.message();
    }
    for (const EnvelopeSegment& envelope : reader.envelopes())
        count.envelope(envelope.text, found);
    count.end(found);
    QCOMPARE(lines(found).join('\n'), expected.join('\n'));
}

// Each envelope once, as it stands, with the message it follows; the
// messages as they were without them.
void TestValidation::envelopesInOrder()
{
    const std::string file = "FHS|^~\\&|F\r\nBHS|^~\\&|B1\nMSH|^~\\&|1\rPID|1\nBTS|1\r\n"
                             "BHS|^~\\&|B2\nMSH|^~\\&|2\nBTS|1\nFTS|2";
    const SplitMessages split = splitMessages(file);
    QCOMPARE(split.messages, (std::vector<std::string>{"MSH|^~\\&|1\rPID|1\r", "MSH|^~\\&|2\r"}));

    std::string rest = file;
    MessageReader reader([&rest](char* buffer, std::size_t size) {
        const std::size_t n = std::min(size, rest.size());
        std::copy_n(rest.data(), n, buffer);
        rest.erase(0, n);
        return std::ptrdiff_t(n);
    });
    QStringList seen;
    std::string message;
    std::string problem;
    for (MessageReader::Step step;;) {
        step = reader.next(message, problem);
        for (const EnvelopeSegment& envelope : reader.envelopes())
            seen << QString::fromStdString(envelope.text + " after "
                                           + std::to_string(envelope.after));
        if (step == MessageReader::Step::End)
            break;
        seen << QString("message %1").arg(reader.number());
    }
    QCOMPARE(seen, (QStringList{"FHS|^~\\&|F after 0", "BHS|^~\\&|B1 after 0", "message 1",
                                "BTS|1 after 1", "BHS|^~\\&|B2 after 1", "message 2",
                                "BTS|1 after 2", "FTS|2 after 2"}));
}

// A segment out of place again and again, over more segments than one
// window of the structure's search: each is one finding, and the rest of
// the message matches.
void TestValidation::manyOutOfPlace()
{
    std::string message = segments(Adt);
    for (int i = 0; i < 2500; ++i)
        message += "EVN|A01|20260101120000\r";
    message += "PV1|2|O\r";
    const std::vector<Finding> found = validate(message, {});
    QCOMPARE(int(found.size()), 2501);
    for (int i = 0; i < 2500; ++i)
        QCOMPARE(found[std::size_t(i)].place.path(), "EVN[" + std::to_string(i + 2) + "]");
    QCOMPARE(line(found.back()),
             QString("PV1[2]: error 100: repeated, where ADT_A01 does not repeat it"));
}

// The check over the data: every structure of every version, made as
// Maker makes it, validates clean; a required segment left out, two
// segments swapped, a required field emptied and a letter in a number are
// each found where they were made. A structure whose required segments
// cannot be made is counted as skipped, with why.
void TestValidation::selfCheck()
{
    const Definitions& defs = Definitions::builtIn();
    int covered = 0;
    std::map<std::string, int> mutated;
    QStringList failures;
    QStringList skipped;
    for (int v = 0; v < int(defs.versions().size()); ++v) {
        const Maker maker(defs, v);
        for (const std::string& name : defs.structureNames(v)) {
            const QString where =
                QString::fromStdString(defs.versions()[std::size_t(v)] + " " + name);
            std::string problem;
            const std::optional<StructureNode> tree =
                parseStructure(name, defs.structureText(v, defs.structureNumber(v, name)), problem);
            if (!tree) {
                failures << where + ": " + QString::fromStdString(problem);
                continue;
            }
            std::string why;
            const std::vector<std::string> names = maker.required(*tree, why);
            if (!why.empty()) {
                skipped << where + ": " + QString::fromStdString(why);
                continue;
            }
            if (names.empty() || names.front() != "MSH") {
                failures << where + ": does not begin with MSH";
                continue;
            }
            std::vector<std::string> made;
            for (const std::string& segment : names)
                made.push_back(maker.segment(segment, name));
            const std::vector<Finding> found = madeFindings(joined(made));
            if (!found.empty()) {
                failures << where + ": " + lines(found).join("; ");
                continue;
            }
            ++covered;
            for (const QString& missed : mutations(maker, names, made, mutated))
                failures << where + ": " + missed;
        }
    }
    qInfo("%d structures validate clean as made; mutations: %d segments left out, %d swapped, "
          "%d fields emptied, %d numbers spoilt; %d skipped",
          covered, mutated["dropped"], mutated["swapped"], mutated["emptied"], mutated["spoilt"],
          int(skipped.size()));
    for (const QString& reason : skipped)
        qInfo("skipped: %s", qPrintable(reason));
    for (const QString& failure : failures)
        qWarning("%s", qPrintable(failure));
    QCOMPARE(failures.size(), 0);
    QCOMPARE(skipped.size(), ExpectedSkips);
}

QTEST_GUILESS_MAIN(TestValidation)
#include "tst_validation.moc"
