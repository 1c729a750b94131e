#include "validation.h"

#include "datatypes.h"
#include "definitions.h"
#include "escapes.h"
#include "parts.h"
#include "structure.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

// A message is walked twice: once over its segments' names, to match them
// against the structure (structure.h), and once over its values, each
// field, repetition, component and subcomponent against its definition,
// where the structure's findings are put in their place among the values'.
// A valid message costs no allocation: the segments' numbers go into a
// vector of the thread's, kept from message to message, and a value's
// text is made only for a value that is wrong.
//
// Tables: the data says which table a field or component takes, not
// whether HL7 defines the table or leaves it to the site. A field or
// component of type ID takes an HL7-defined table, which is checked; one of
// type IS a user-defined one, checked only with the site's values
// (ValidationOptions::tables). Before 2.3 every coded value was an ID: a
// table that an IS takes in any version is the site's in every version
// (Definitions::Table::hl7Versions). A coded type (CE, CWE, CNE) names its
// table at the field; its identifier (component 1) is checked only where
// the table is HL7-defined (an ID of the version takes it) or the site gives
// its values, and only when its coding system (component 3) is empty or
// names that table ("HL70136"): a code of another system is that system's.
// The tables' values are one set, the dictionary's later versions' (the
// errata give the older versions the values they lost); a table without
// values in a version is not checked, and neither is table 0396, the
// coding systems, which HL7 keeps outside the standard and whose values it
// gives as patterns (HL7nnnn, 99zzz) that the dictionary leaves out.

namespace {

using Field = Definitions::Field;

// What a check needs to know of a type, by its number (ValidatorData::kinds).
enum TypeKind : unsigned char {
    Form = 1,        // a primitive type whose values have a form (primitiveProblem)
    Primitive = 2,   // a primitive type: its values have no components
    Coded = 4,       // CE, CWE, CNE: an identifier of a table
    Stamp = 8,       // TS: its first component the time
    Varies = 16,     // VARIES: OBX-5's type is OBX-2's
    Identifier = 32, // ID: a value of an HL7 table
    UserCoded = 64,  // IS: a value of a site's table
};

const std::vector<Field> none;

constexpr int CodingSystems = 396;

Finding made(FindingPlace place, Finding::Severity severity, int code, std::string text)
{
    Finding finding;
    finding.place = std::move(place);
    finding.severity = severity;
    finding.code = code;
    finding.text = std::move(text);
    return finding;
}

// Where a value stands within its field: its repetition, component and
// subcomponent, 0 where it is the whole part above.
struct At {
    int repetition = 0;
    int component = 0;
    int subcomponent = 0;
};

// The primitive types whose values have a form: the others (ST, TX, FT,
// ID, IS, ...) take any text.
bool hasForm(std::string_view type)
{
    return type == "NM" || type == "SI" || type == "DT" || type == "TM" || type == "DTM"
           || type == "TS";
}

// The primitive types HL7 defines: a value of one has no components. A
// type neither primitive nor composite (CM, VARIES, one a version does not
// define) is not checked at all.
bool isPrimitive(std::string_view type)
{
    return hasForm(type) || type == "ST" || type == "TX" || type == "FT" || type == "ID"
           || type == "IS" || type == "TN" || type == "GTS";
}

bool isCoded(std::string_view type)
{
    return type == "CE" || type == "CWE" || type == "CNE";
}

std::string tableName(int table)
{
    char digits[8];
    const auto end = std::to_chars(digits, digits + 8, 10000 + table).ptr;
    return std::string(digits + 1, end);
}

// A message type or event of the standard's Z range, left to local use.
bool localCode(std::string_view code)
{
    return code.size() == 3 && code[0] == 'Z';
}

// "2.N" or "2.N.N" after the last version held: a later release.
bool laterVersion(std::string_view text, std::string_view last)
{
    const auto numbers = [](std::string_view v) {
        std::vector<int> out;
        for (std::size_t at = 0; at <= v.size();) {
            const std::size_t dot = std::min(v.find('.', at), v.size());
            int n = 0;
            const auto [end, error] = std::from_chars(v.data() + at, v.data() + dot, n);
            if (dot == at || error != std::errc() || end != v.data() + dot)
                return std::vector<int>();
            out.push_back(n);
            at = dot + 1;
        }
        return out;
    };
    const std::vector<int> found = numbers(text);
    return (found.size() == 2 || found.size() == 3) && found[0] == 2 && found > numbers(last);
}

// What the check of one field needs, found once for a version and a
// segment: its definition, its type's, and for a value of no separator
// (most are) the leaf it is, so that such a value is checked the short way.
struct FieldPlan {
    const Definitions::Field* field = nullptr;
    int type = -1;
    bool varies = false;   // OBX-5: its type is OBX-2's
    bool required = false; // the field's: an empty value is checked only then
    // A value of no separator: its first component's length (0 for none),
    // and the leaf's type (-1: nothing of it to check) and table.
    bool simple = false;
    int leafLength = 0;
    int leafType = -1;
    int leafTable = 0;
    int shortest = 0; // the field's length or the leaf's, the shorter; 0: none
};

} // namespace

// What a Validator works out once, for every message it checks.
struct ValidatorData {
    // Told apart from every other validator's, for the header's cache.
    std::uint64_t serial = 0;
    // By type number: what a check needs to know of the type.
    std::vector<unsigned char> kinds;
    // By version, then type: its last required component (from 1); 0: none.
    std::vector<std::vector<std::uint8_t>> lastRequired;
    // By version, then type, then component (from 0): 1 for a component
    // that holds nothing to check but its length when it holds no
    // subcomponent (a text of no form and no table, most of them).
    std::vector<std::vector<std::vector<std::uint8_t>>> plainParts;
    // The types of four letters at most, packed as their bytes: OBX-2's.
    std::vector<std::pair<std::uint32_t, int>> shortTypes;
    // ValidationOptions::tables by number, each sorted.
    std::map<int, std::vector<std::string>> siteTables;
    // By version, then segment number: the fields' plans, made the first
    // time a message of the version asks.
    struct VersionPlans {
        std::once_flag made;
        std::vector<std::vector<FieldPlan>> segments;
    };
    std::unique_ptr<VersionPlans[]> plans;

    const std::vector<FieldPlan>& plansOf(const Definitions& definitions, int version,
                                          int segment) const;
    FieldPlan planOf(const Definitions& definitions, int version, const Definitions::Field& field,
                     bool varies) const;
    void findPlainParts(const Definitions& definitions);
    // Whether a leaf of that kind and table has its table checked: the
    // site's table, or an HL7 one (an ID's) of values (see inTable).
    bool checksTable(const Definitions& definitions, int version, int table,
                     unsigned char kind) const;
};

namespace {

// What one thread keeps from message to message: no allocation a message.
struct Scratch {
    std::vector<int> fed;              // the numbers of the segments matched
    std::vector<std::size_t> fedIndex; // their indexes among the message's segments
    std::vector<StructureEvent> events;
    std::vector<int> numbers;                              // each segment's number
    std::vector<int> counts;                               // segments of each number so far
    std::vector<int> occurrence;                           // each segment's, from 1
    std::unordered_map<std::string_view, int> otherCounts; // names of no number
    std::string text;                                      // a value with its escapes undone
    std::string counted;                                   // the same, for a length
};

thread_local Scratch scratch;

// What the last messages' headers gave, kept for the next of the same
// separators, MSH-9, MSH-11 and MSH-12 (of ASCII bytes: their texts the
// same whatever the character set), by the same validator: a file's
// messages are of a few kinds.
struct HeaderCache {
    struct Entry {
        std::uint64_t serial = 0; // 0: nothing kept
        Separators marks;
        std::string nine, eleven, twelve;
        int version = 0;
        const CompiledStructure* structure = nullptr;
        ValidationBasis basis;
        std::vector<Finding> findings;
    };
    Entry entries[4];
    std::size_t next = 0; // the one to be replaced
};

thread_local HeaderCache headerCache;

// The separators and the escape character of a value, as bits.
enum Mark : std::uint8_t {
    Repetition = 1,
    Component = 2,
    Subcomponent = 4,
    Escape = 8,
    FieldEnd = 16,
};

// Calls visit(n, part, marks) for each part of raw split where a byte's
// mark is split, n from 1, with the marks the part holds: a byte at a
// time, the parts of a field being shorter than a call to memchr costs.
// The parts are cut without substr, whose check of its bounds costs a
// branch a part.
template <class Visit> void forEachPiece(std::string_view raw, const std::uint8_t* marksOf,
                                         std::uint8_t split, Visit visit)
{
    std::size_t begin = 0;
    std::uint8_t held = 0;
    int n = 1;
    for (std::size_t at = 0; at < raw.size(); ++at) {
        const std::uint8_t mark = marksOf[static_cast<unsigned char>(raw[at])];
        if (mark & split) {
            visit(n++, std::string_view(raw.data() + begin, at - begin), held);
            begin = at + 1;
            held = 0;
        } else {
            held |= mark;
        }
    }
    visit(n, std::string_view(raw.data() + begin, raw.size() - begin), held);
}

// One message's check.
class Walk {
public:
    Walk(const Definitions& definitions, const ValidationOptions& options,
         const ValidatorData& data, const MessageView& message, const Utf8Converter* converter,
         std::vector<Finding>& found)
        : defs(definitions)
        , options(options)
        , data(data)
        , kinds(data.kinds)
        , message(message)
        , converter(converter)
        , found(found)
        , marks(message.separators())
        , utf8(converter && converter->identity())
    {
        marksOf[static_cast<unsigned char>(marks.repetition)] |= Repetition;
        marksOf[static_cast<unsigned char>(marks.component)] |= Component;
        marksOf[static_cast<unsigned char>(marks.subcomponent)] |= Subcomponent;
        marksOf[static_cast<unsigned char>(marks.escape)] |= Escape;
        marksOf[static_cast<unsigned char>(marks.field)] |= FieldEnd;
    }

    ValidationBasis run();

private:
    std::string headerValue(int n, int component);
    void readHeader(ValidationBasis& basis);
    void checkHeader(const std::string& own);
    void chooseStructure(ValidationBasis& basis, std::string_view type, std::string_view event,
                         std::string_view named);
    void countSegments();
    void structureFinding(const StructureEvent& event, std::size_t index);
    void segmentFinding(std::size_t index, const Definitions::Segment*& definition);
    void checkSegment(std::size_t index, const Definitions::Segment& definition);
    int typeOf(std::string_view obx2) const;
    template <class Visit>
    void forEachMarkedField(const MessageView::Segment& segment, Visit visit);
    void checkField(int n, const FieldPlan& plan, std::string_view raw, std::uint8_t held,
                    std::string_view obx2);
    void checkSimple(int n, const FieldPlan& plan, std::string_view raw, std::uint8_t held);
    void checkRepetition(const Field& field, int type, std::string_view raw, At at,
                         std::uint8_t held);
    void checkComposite(int type, const std::vector<Field>& components, std::string_view raw, At at,
                        bool inComponent, std::uint8_t held);
    void checkPart(int owner, int c, const Field& component, std::string_view part, At at,
                   bool inComponent, std::uint8_t held);
    void checkPrimitive(int type, int table, std::string_view raw, At at, bool inComponent,
                        std::uint8_t held);
    void extraSeparators(int type, std::string_view& raw, At& at, bool inComponent,
                         std::uint8_t& held);
    void checkLeaf(int type, int table, std::string_view raw, At at, std::uint8_t held);
    void checkCoded(int table, std::string_view raw, At at, bool inComponent);
    void checkLength(int length, std::string_view raw, At at, std::uint8_t held)
    {
        if (length > 0 && raw.size() > std::size_t(length))
            sayLength(length, raw, at, held);
    }
    void sayLength(int length, std::string_view raw, At at, std::uint8_t held);
    void extraParts(int type, int parts, int have, At at, bool inComponent);
    bool inTable(int table, std::string_view value, bool hl7Defined) const;
    bool hl7Table(int table) const
    {
        const Definitions::Table* held = defs.table(table);
        return held && (held->hl7Versions & (1u << version));
    }
    std::string tableText(int table) const;
    std::uint8_t marksIn(std::string_view raw) const;
    std::string_view readable(std::string_view raw, std::uint8_t held);
    std::string shown(std::string_view bytes, bool cut) const;
    void add(int code, int field, At at, std::string text,
             Finding::Severity severity = Finding::Severity::Error);
    void addAt(std::size_t index, int code, std::string text);

    const Definitions& defs;
    const ValidationOptions& options;
    const ValidatorData& data;
    const std::vector<unsigned char>& kinds;
    const MessageView& message;
    const Utf8Converter* converter;
    std::vector<Finding>& found;
    const Separators& marks;
    const bool utf8;
    std::uint8_t marksOf[256] = {};
    int version = 0;
    std::string_view versionName;
    const CompiledStructure* structure = nullptr;
    std::vector<Finding> headerFindings; // said at their fields of MSH
    std::vector<Finding>* target = &found;
    // The segment being walked.
    std::string_view segmentName;
    int occurrence = 1;
    bool header = false;
    int fieldNumber = 0;
    Finding::Severity extraSeverity = Finding::Severity::Warning;
};

ValidationBasis Walk::run()
{
    ValidationBasis basis;
    extraSeverity = options.strict ? Finding::Severity::Error : Finding::Severity::Warning;
    readHeader(basis);
    countSegments();
    scratch.events.clear();
    if (structure)
        structure->match(scratch.fed.data(), scratch.fed.size(), scratch.events);
    const std::vector<MessageView::Segment>& segments = message.segments();
    const std::vector<StructureEvent>& events = scratch.events;
    std::size_t next = 0; // the next event
    std::size_t fed = 0;  // the next segment matched
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const bool matched = fed < scratch.fedIndex.size() && scratch.fedIndex[fed] == i;
        for (; matched && next < events.size() && events[next].at == fed; ++next)
            structureFinding(events[next], i);
        fed += matched;
        const Definitions::Segment* definition = nullptr;
        segmentFinding(i, definition);
        if (definition)
            checkSegment(i, *definition);
    }
    for (; next < events.size(); ++next)
        structureFinding(events[next], segments.size());
    return basis;
}

// A component of MSH-n's first repetition, its escapes undone (a short
// text: no allocation).
std::string Walk::headerValue(int n, int component)
{
    std::string_view raw = message.headerField(n);
    raw = raw.substr(0, std::min(raw.find(marks.repetition), raw.size()));
    raw = nthPart(raw, marks.component, component).value_or(std::string_view());
    raw = raw.substr(0, std::min(raw.find(marks.subcomponent), raw.size()));
    return std::string(readable(raw, marksIn(raw)));
}

// The version and structure the message is checked against, and what its
// header says wrong (200-203), kept to be said at their fields; the same
// as the last message's when its header is the same.
void Walk::readHeader(ValidationBasis& basis)
{
    std::string_view nine, eleven, twelve;
    message.forEachField(message.segments().front(), [&](int n, std::string_view field) {
        if (n == 9)
            nine = field;
        else if (n == 11)
            eleven = field;
        else if (n == 12)
            twelve = field;
        return n < 12;
    });
    HeaderCache& cache = headerCache;
    for (const HeaderCache::Entry& kept : cache.entries)
        if (kept.serial == data.serial && kept.nine == nine && kept.eleven == eleven
            && kept.twelve == twelve && kept.marks.sameAs(marks)) {
            version = kept.version;
            versionName = defs.versions()[std::size_t(version)];
            structure = kept.structure;
            basis = kept.basis;
            headerFindings = kept.findings;
            return;
        }
    const std::string own = headerValue(12, 1);
    const Definitions::VersionChoice choice =
        options.version.empty() ? defs.versionFor(own)
                                : defs.versionFor(options.version, "--hl7-version");
    version = choice.index;
    versionName = defs.versions()[std::size_t(version)];
    basis.version = versionName;
    basis.versionNote = choice.note;
    // Said at their fields, as the walk comes to them.
    target = &headerFindings;
    checkHeader(own);
    chooseStructure(basis, headerValue(9, 1), headerValue(9, 2), headerValue(9, 3));
    target = &found;
    if (allAscii(nine) && allAscii(eleven) && allAscii(twelve)) {
        cache.entries[cache.next] = {
            data.serial,         marks,   std::string(nine), std::string(eleven),
            std::string(twelve), version, structure,         basis,
            headerFindings};
        cache.next = (cache.next + 1) % std::size(cache.entries);
    }
}

// An unknown type (MSH-9.1) or event (MSH-9.2), processing ID (MSH-11) or
// version (MSH-12): known to the tables, or to the version's structures.
void Walk::checkHeader(const std::string& own)
{
    const std::string type = headerValue(9, 1);
    const std::string event = headerValue(9, 2);
    const std::string processing = headerValue(11, 1);
    const int nineSplit = holdsByte(message.headerField(9), marks.component);
    // The standard leaves Z types and events to local use, as Z-segments.
    if (localCode(type) && options.strict)
        add(200, 9, {1, nineSplit, 0},
            "a Z message type, not allowed when strict: " + shown(type, true));
    else if (!type.empty() && !localCode(type) && !defs.tableHolds(version, 76, type)
             && !defs.knowsType(version, type))
        add(200, 9, {1, nineSplit, 0}, "not a message type of table 0076: " + shown(type, true));
    const bool eventKnown = defs.tableHolds(version, 3, event)
                            || defs.knowsEvent(version, type, event)
                            || defs.structureFor(version, type, event) >= 0;
    if (localCode(event) && options.strict)
        add(201, 9, {1, 2, 0}, "a Z event, not allowed when strict: " + shown(event, true));
    else if (!event.empty() && !localCode(event) && !eventKnown)
        add(201, 9, {1, 2, 0}, "not an event of table 0003: " + shown(event, true));
    if (!processing.empty() && !defs.tableHolds(version, 103, processing))
        add(202, 11, {1, holdsByte(message.headerField(11), marks.component), 0},
            "not a processing ID of table 0103: " + shown(processing, true));
    const Definitions::Table* versions = defs.table(104);
    const bool listed =
        versions
        && std::any_of(versions->values.begin(), versions->values.end(),
                       [&](const Definitions::TableValue& v) { return v.value == own; });
    if (!own.empty() && !listed && !laterVersion(own, defs.versions().back()))
        add(203, 12, {1, holdsByte(message.headerField(12), marks.component), 0},
            "not an HL7 version of table 0104: " + shown(own, true));
}
// MSH-9.3 when the version has it; else table 0354's structure of MSH-9.1
// and MSH-9.2, else the one keyed TYPE_EVENT, else the one of the type
// alone (ACK, which serves every event).
void Walk::chooseStructure(ValidationBasis& basis, std::string_view type, std::string_view event,
                           std::string_view named)
{
    int chosen = named.empty() ? -1 : defs.structureNumber(version, named);
    if (!named.empty() && chosen < 0) {
        const Definitions::Table* structures = defs.table(354);
        const bool listed =
            structures
            && std::any_of(structures->values.begin(), structures->values.end(),
                           [&](const Definitions::TableValue& v) { return v.value == named; });
        if (!listed)
            add(103, 9, {1, 3, 0}, "not a message structure of table 0354: " + shown(named, true));
    }
    // A local type or event has no structure but the one MSH-9.3 names (or
    // definitions of a site's own map it to).
    const bool local = localCode(type) || localCode(event);
    const int mapped = type.empty() ? -1 : defs.structureFor(version, type, event);
    // 201, as a wrong pairing of event and structure: table 0354 pairs
    // them, and the event's own structure is what the sender meant or
    // mislabelled; the segments are checked against MSH-9.3's still, and
    // their order (100) is said of that.
    if (chosen >= 0 && mapped >= 0 && mapped != chosen)
        add(201, 9, {1, 3, 0},
            "table 0354 gives " + defs.structureName(version, mapped) + " for " + std::string(type)
                + "^" + std::string(event) + " in " + std::string(versionName),
            Finding::Severity::Warning);
    if (chosen < 0)
        chosen = mapped;
    if (chosen < 0 && !type.empty() && !local)
        chosen = defs.structureNumber(version, type);
    if (chosen < 0) {
        // Said unless the type or the event was said unknown already.
        if (!type.empty() && !local && target->empty())
            add(201, 9, {1, 2, 0},
                "no message structure for " + std::string(type) + (event.empty() ? "" : "^")
                    + std::string(event) + " in " + std::string(versionName));
        return;
    }
    basis.structure = defs.structureName(version, chosen);
    structure = &defs.compiled(version, chosen);
}

// Each segment's occurrence among those of its name, and the numbers of
// those the structure is matched against: every segment the version
// defines or the structure names (a Z-segment and an unknown one are said
// where they stand).
void Walk::countSegments()
{
    const std::vector<MessageView::Segment>& segments = message.segments();
    Scratch& s = scratch;
    s.fed.clear();
    s.fedIndex.clear();
    s.occurrence.assign(segments.size(), 1);
    s.numbers.resize(segments.size());
    if (!s.otherCounts.empty())
        s.otherCounts.clear();
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const std::string_view name = segments[i].name();
        const int number = s.numbers[i] = defs.segmentNumber(name);
        if (number < 0) {
            s.occurrence[i] = ++s.otherCounts[name];
            continue;
        }
        if (s.counts.size() <= std::size_t(number))
            s.counts.resize(std::size_t(number) + 1, 0);
        s.occurrence[i] = ++s.counts[std::size_t(number)];
        if (defs.segment(version, number) || (structure && structure->holds(number))) {
            s.fed.push_back(number);
            s.fedIndex.push_back(i);
        }
    }
    // The counts back to 0 for the next message.
    for (const int number : s.numbers)
        if (number >= 0)
            s.counts[std::size_t(number)] = 0;
}

// What the structure found, at the segment (index) it stands at or before.
void Walk::structureFinding(const StructureEvent& event, std::size_t index)
{
    const std::vector<MessageView::Segment>& segments = message.segments();
    const auto before = [&](std::size_t i) {
        return i > 0 ? std::string(segments[i - 1].name()) : std::string("the start");
    };
    const std::string& name = structure->name();
    if (event.kind != StructureEvent::Kind::Missing) {
        std::string text = event.kind == StructureEvent::Kind::Repeated
                               ? "repeated, where " + name + " does not repeat it"
                           : event.kind == StructureEvent::Kind::NotInStructure
                               ? "not a segment of " + name
                           : event.expected < 0
                               ? "out of place after " + before(index)
                               : "out of place, expected after "
                                     + before(std::size_t(event.expected) < scratch.fedIndex.size()
                                                  ? scratch.fedIndex[std::size_t(event.expected)]
                                                  : segments.size());
        addAt(index, 100, std::move(text));
        return;
    }
    if (event.segment < 0) {
        target->push_back(
            made({}, Finding::Severity::Error, 100,
                 "a required segment of " + name + " missing, after " + before(index)));
        return;
    }
    FindingPlace place;
    place.segment = defs.segmentName(event.segment);
    for (std::size_t i = 0; i < index; ++i)
        place.occurrence += segments[i].name() == place.segment;
    target->push_back(made(place, Finding::Severity::Error, 100,
                           (event.group.empty() ? "required segment missing"
                                                : "required group " + event.group + " missing")
                               + ", expected after " + before(index)));
}

// What a segment the version does not define is; definition: the
// version's, when it does.
void Walk::segmentFinding(std::size_t index, const Definitions::Segment*& definition)
{
    const std::string_view name = message.segments()[index].name();
    if (name.empty())
        return; // an empty line
    if (name.size() == 3 && name[0] == 'Z') {
        if (options.strict)
            addAt(index, 100, "a Z-segment, not allowed when strict");
        return;
    }
    const int number = scratch.numbers[index];
    if (number >= 0 && (definition = defs.segment(version, number)))
        return;
    // A segment the structure names that the data gives no fields.
    if (number >= 0 && structure && structure->holds(number))
        return;
    addAt(index, 100,
          number >= 0 ? "no segment of HL7 " + std::string(versionName)
                      : "no segment of any HL7 version, and no Z-segment");
}

void Walk::addAt(std::size_t index, int code, std::string text)
{
    FindingPlace place;
    place.segment = message.segments()[index].name();
    place.occurrence = scratch.occurrence[index];
    target->push_back(made(std::move(place), Finding::Severity::Error, code, std::move(text)));
}

void Walk::add(int code, int field, At at, std::string text, Finding::Severity severity)
{
    FindingPlace place;
    place.segment = segmentName.empty() ? std::string_view("MSH") : segmentName;
    place.occurrence = occurrence;
    place.field = field;
    place.repetition = at.repetition;
    place.component = at.component;
    place.subcomponent = at.component > 0 ? at.subcomponent : 0;
    target->push_back(made(std::move(place), severity, code, std::move(text)));
}

// Each field of the segment against its definition, then those required
// that it stops before. A field past the definition's last is left alone:
// a later version may define it.
void Walk::checkSegment(std::size_t index, const Definitions::Segment& definition)
{
    const MessageView::Segment& segment = message.segments()[index];
    segmentName = segment.name();
    occurrence = scratch.occurrence[index];
    header = index == 0;
    const std::vector<FieldPlan>& plans = data.plansOf(defs, version, scratch.numbers[index]);
    std::string_view obx2;
    int last = 0;
    forEachMarkedField(segment, [&](int n, std::string_view raw, std::uint8_t held) {
        last = n;
        if (n == 2)
            obx2 = raw;
        if (header)
            for (Finding& said : headerFindings)
                if (said.place.field == n)
                    found.push_back(std::move(said));
        // MSH-1 and MSH-2 are the separators the message was read by.
        if (std::size_t(n) > plans.size() || (header && n <= 2))
            return;
        const FieldPlan& plan = plans[std::size_t(n) - 1];
        // An empty value (most are) has nothing to say unless required; a
        // value of no separator (most of the rest) goes the short way, and
        // is looked at only when too long or of a leaf to check. Worked
        // out without a branch on the value (see checkComposite).
        const bool empty = raw.empty();
        const bool simple = plan.simple & ((held & ~Escape) == 0);
        const bool field = empty ? plan.required : !simple;
        const bool tooLong = (plan.shortest > 0) & (raw.size() > std::size_t(plan.shortest));
        if (field)
            checkField(n, plan, raw, held, obx2);
        else if (!empty && (tooLong | (plan.leafType >= 0)))
            checkSimple(n, plan, raw, held);
    });
    const std::vector<Field>& fields = definition.fields;
    for (std::size_t n = std::size_t(last) + 1; n <= fields.size(); ++n)
        if (fields[n - 1].required())
            add(101, int(n), {}, "required field missing");
    if (header) {
        for (Finding& said : headerFindings)
            if (said.place.field > last)
                found.push_back(std::move(said));
        headerFindings.clear();
    }
}

// Calls visit(n, field, marks) with each field of the segment, numbered
// as MessageView::forEachField numbers them, and the marks it holds: one
// pass over the segment's bytes, a byte at a time (its fields are short).
template <class Visit>
void Walk::forEachMarkedField(const MessageView::Segment& segment, Visit visit)
{
    std::string_view text = segment.text;
    int n = 1;
    if (segment.name() == "MSH" && text.size() >= 4 && text[3] == marks.field) {
        // MSH-1 is the separator itself; MSH-2 runs to the next one.
        const std::string_view rest = text.substr(4);
        const std::size_t end = std::min(rest.find(marks.field), rest.size());
        visit(1, text.substr(3, 1), 0);
        visit(2, rest.substr(0, end), 0);
        if (end == rest.size())
            return;
        text = rest.substr(end + 1);
        n = 3;
    } else if (segment.nameSize >= text.size()) {
        return;
    } else {
        text = text.substr(segment.nameSize + 1);
    }
    // Held in locals, which a call to visit leaves in registers.
    const char* const bytes = text.data();
    const std::size_t size = text.size();
    const std::uint8_t* const marksOfByte = marksOf;
    std::size_t begin = 0;
    std::uint8_t held = 0;
    for (std::size_t at = 0; at < size; ++at) {
        const std::uint8_t mark = marksOfByte[static_cast<unsigned char>(bytes[at])];
        if (mark & FieldEnd) {
            visit(n++, std::string_view(bytes + begin, at - begin), held);
            begin = at + 1;
            held = 0;
        } else {
            held |= mark;
        }
    }
    visit(n, std::string_view(bytes + begin, size - begin), held);
}

// OBX-5's type, which varies: the one OBX-2 names, when the version has
// such a type; -1 for none.
int Walk::typeOf(std::string_view obx2) const
{
    obx2 = obx2.substr(0, std::min(obx2.find(marks.component), obx2.size()));
    if (obx2.empty() || obx2.size() > 4)
        return -1;
    std::uint32_t key = 0;
    for (const char c : obx2)
        key = key << 8 | static_cast<unsigned char>(c);
    const auto at = std::lower_bound(data.shortTypes.begin(), data.shortTypes.end(),
                                     std::pair<std::uint32_t, int>(key, -1));
    if (at == data.shortTypes.end() || at->first != key)
        return -1;
    const int named = at->second;
    if (defs.components(version, named).empty() && !(kinds[std::size_t(named)] & Primitive))
        return -1;
    return named;
}

// A value of no separator, its type's first component and the leaf below
// it (FieldPlan::simple): its lengths, and the leaf.
void Walk::checkSimple(int n, const FieldPlan& plan, std::string_view raw, std::uint8_t held)
{
    fieldNumber = n;
    if (raw == "\"\"")
        return;
    checkLength(plan.field->length, raw, {1, 0, 0}, held);
    checkLength(plan.leafLength, raw, {1, 0, 0}, held);
    if (plan.leafType >= 0)
        checkLeaf(plan.leafType, plan.leafTable, raw, {1, 0, 0}, held);
}

// A field: present when required, "" (the HL7 null) a value; repeated at
// most as often as it may, each repetition a value of its type.
void Walk::checkField(int n, const FieldPlan& plan, std::string_view raw, std::uint8_t held,
                      std::string_view obx2)
{
    fieldNumber = n;
    const Field& field = *plan.field;
    if (raw.empty()) {
        if (field.required())
            add(101, n, {}, "required field missing");
        return;
    }
    const int type = plan.varies ? typeOf(obx2) : plan.type;
    if (!(held & Repetition)) {
        if (raw != "\"\"")
            checkRepetition(field, type, raw, {1, 0, 0}, held);
        return;
    }
    forEachPiece(
        raw, marksOf, Repetition, [&](int r, std::string_view repetition, std::uint8_t in) {
            if (field.repeats > 0 && r == field.repeats + 1) {
                const std::string path = std::string(segmentName) + "-" + std::to_string(n);
                add(102, n, {r, 0, 0},
                    field.repeats == 1
                        ? "repeated, where " + path + " does not repeat"
                        : "repetition " + std::to_string(r) + ", where " + path + " repeats "
                              + std::to_string(field.repeats) + " times at most");
            }
            if (!repetition.empty() && repetition != "\"\"")
                checkRepetition(field, type, repetition, {r, 0, 0}, in);
        });
}

// One repetition of a field: its length, then its value by its type.
void Walk::checkRepetition(const Field& field, int type, std::string_view raw, At at,
                           std::uint8_t held)
{
    checkLength(field.length, raw, at, held);
    if (type < 0)
        return;
    const std::vector<Field>& components = defs.components(version, type);
    if (!components.empty()) {
        checkComposite(type, components, raw, at, false, held);
        if (field.table > 0 && (kinds[std::size_t(type)] & Coded))
            checkCoded(field.table, raw, at, false);
    } else if (kinds[std::size_t(type)] & Primitive) {
        checkPrimitive(type, field.table, raw, at, false, held);
    }
}

// The components of a composite value (subcomponents: inComponent), each
// against its definition; then more components than the type has, and
// those required that it stops before. A value with no separator is its
// first component, found at the value.
void Walk::checkComposite(int type, const std::vector<Field>& components, std::string_view raw,
                          At at, bool inComponent, std::uint8_t held)
{
    const std::uint8_t split = inComponent ? Subcomponent : Component;
    const int count = int(components.size());
    const std::vector<std::uint8_t>& plain =
        data.plainParts[std::size_t(version)][std::size_t(type)];
    // An empty component not required, and a plain one of its length and
    // no subcomponent, here, in one branch that is seldom taken (the
    // components' emptiness varies, too much for branches on it to be
    // predicted): checkPart for the rest.
    const auto part = [&](int c, std::string_view text, At here, std::uint8_t in) {
        const Field& component = components[std::size_t(c) - 1];
        const bool empty = text.empty();
        const bool tooLong = (component.length > 0) & (text.size() > std::size_t(component.length));
        const bool looked = empty ? component.required()
                                  : !plain[std::size_t(c) - 1] | tooLong | bool(in & Subcomponent);
        if (looked)
            checkPart(type, c, component, text, here, inComponent, in);
    };
    int seen = 1;
    if (!(held & split)) {
        part(1, raw, at, held);
    } else {
        forEachPiece(raw, marksOf, split, [&](int c, std::string_view text, std::uint8_t in) {
            seen = c;
            if (c > count)
                return;
            At here = at;
            (inComponent ? here.subcomponent : here.component) = c;
            part(c, text, here, in);
        });
    }
    if (seen > count)
        extraParts(type, seen, count, at, inComponent);
    const int last = data.lastRequired[std::size_t(version)][std::size_t(type)];
    for (int c = seen + 1; c <= last; ++c)
        if (components[std::size_t(c) - 1].required()) {
            At here = at;
            (inComponent ? here.subcomponent : here.component) = c;
            add(101, fieldNumber, here,
                inComponent ? "required subcomponent missing" : "required component missing");
        }
}

// Component c of a composite of type owner. A TS's first component is its
// time, whatever type the version gives it (ST before 2.5, DTM since). A
// composite within a subcomponent cannot be split further: not checked.
void Walk::checkPart(int owner, int c, const Field& component, std::string_view part, At at,
                     bool inComponent, std::uint8_t held)
{
    if (part.empty()) {
        if (component.required())
            add(101, fieldNumber, at,
                inComponent ? "required subcomponent missing" : "required component missing");
        return;
    }
    if (part == "\"\"")
        return;
    checkLength(component.length, part, at, held);
    const bool time = c == 1 && (kinds[std::size_t(owner)] & Stamp);
    const int type = time ? owner : component.type;
    if (type < 0)
        return;
    const unsigned char kind = kinds[std::size_t(type)];
    const bool primitive = kind & Primitive;
    // A text of no form and no table (most components): nothing more to see.
    if (primitive && !(held & Subcomponent) && !(kind & Form)
        && !data.checksTable(defs, version, component.table, kind))
        return;
    const std::vector<Field>& below = time ? none : defs.components(version, type);
    if (inComponent) {
        if (below.empty() && primitive)
            checkLeaf(type, component.table, part, at, held);
    } else if (!below.empty()) {
        checkComposite(type, below, part, at, true, held);
        if (component.table > 0 && (kind & Coded))
            checkCoded(component.table, part, at, true);
    } else if (primitive) {
        checkPrimitive(type, component.table, part, at, true, held);
    }
}

// A primitive value (a field's first component, or a component's first
// subcomponent), after the separators it may not hold.
void Walk::checkPrimitive(int type, int table, std::string_view raw, At at, bool inComponent,
                          std::uint8_t held)
{
    if (held & (inComponent ? Subcomponent : Component | Subcomponent))
        extraSeparators(type, raw, at, inComponent, held);
    checkLeaf(type, table, raw, at, held);
}

// The parts of a primitive value beyond its first, found; raw and held
// become the first's.
void Walk::extraSeparators(int type, std::string_view& raw, At& at, bool inComponent,
                           std::uint8_t& held)
{
    const auto beyond = [&](std::uint8_t split, bool sub) {
        int parts = 0;
        std::string_view first;
        forEachPiece(raw, marksOf, split, [&](int n, std::string_view part, std::uint8_t) {
            parts = n;
            if (n == 1)
                first = part;
        });
        if (at.component == 0)
            at.component = 1;
        extraParts(type, parts, 1, at, sub);
        raw = first;
        held = marksIn(raw);
    };
    if (!inComponent && (held & Component))
        beyond(Component, false);
    if (held & Subcomponent)
        beyond(Subcomponent, true);
}

// More parts than the type has: found at the first of those beyond, and
// said of it, as its path names it ("component 2 of 3").
void Walk::extraParts(int type, int parts, int have, At at, bool inComponent)
{
    (inComponent ? at.subcomponent : at.component) = have + 1;
    if (inComponent && at.component == 0)
        at.component = 1;
    const char* kind = inComponent ? "subcomponent " : "component ";
    add(102, fieldNumber, at,
        kind + std::to_string(have + 1) + " of " + std::to_string(parts) + ", where "
            + defs.typeName(type) + " has " + std::to_string(have),
        extraSeverity);
}

// A value with no parts below it: its form, and its table. The header's
// type, event, structure, processing ID and version are the header's to
// say (200-203), not the table's.
void Walk::checkLeaf(int type, int table, std::string_view raw, At at, std::uint8_t held)
{
    const unsigned char kind = kinds[std::size_t(type)];
    if (!(kind & Form) && (table <= 0 || !(kind & (Identifier | UserCoded))))
        return;
    const std::string_view value = readable(raw, held);
    if (kind & Form)
        if (std::string problem = primitiveProblem(defs.typeName(type), value, versionName);
            !problem.empty())
            add(102, fieldNumber, at, shown(problem, false));
    if (table <= 0 || !(kind & (Identifier | UserCoded)))
        return;
    const int component = std::max(1, at.component);
    if (header
        && ((fieldNumber == 9 && component <= 3)
            || ((fieldNumber == 11 || fieldNumber == 12) && component == 1)))
        return;
    if (!inTable(table, value, (kind & Identifier) && hl7Table(table)))
        add(103, fieldNumber, at, "not in table " + tableText(table) + ": " + shown(value, true));
}

// A coded value's identifier (component 1) in its table, when the coding
// system (component 3) is empty or names the table.
void Walk::checkCoded(int table, std::string_view raw, At at, bool inComponent)
{
    const char separator = inComponent ? marks.subcomponent : marks.component;
    std::string_view id = nthPart(raw, separator, 1).value_or(std::string_view());
    const std::string_view system = nthPart(raw, separator, 3).value_or(std::string_view());
    if (!inComponent)
        id = id.substr(0, std::min(id.find(marks.subcomponent), id.size()));
    const std::string own = "HL7" + tableName(table);
    if (id.empty() || id == "\"\"" || (!system.empty() && readable(system, marksIn(system)) != own))
        return;
    const std::string_view value = readable(id, marksIn(id));
    if (inTable(table, value, hl7Table(table)))
        return;
    if (id.size() != raw.size())
        (inComponent ? at.subcomponent : at.component) = 1;
    if (inComponent && at.component == 0)
        at.component = 1;
    add(103, fieldNumber, at, "not in table " + tableText(table) + ": " + shown(value, true));
}

// Longer than the version allows, as read: escapes undone, a UTF-8
// character one character (checkLength has seen it has more bytes).
void Walk::sayLength(int length, std::string_view raw, At at, std::uint8_t held)
{
    std::string_view text = raw;
    if (held & Escape) {
        scratch.counted.clear();
        appendUnescaped(scratch.counted, raw, marks);
        text = scratch.counted;
    }
    std::size_t count = text.size();
    if (utf8)
        count = std::size_t(std::count_if(text.begin(), text.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
        }));
    if (count > std::size_t(length))
        add(104, fieldNumber, at,
            std::to_string(count) + " characters, where " + std::string(versionName) + " allows "
                + std::to_string(length),
            Finding::Severity::Warning);
}

// Whether a table holds the value: the site's values when it gives them,
// else the version's own when the table is HL7's (and has values); a
// table of neither is not checked.
bool Walk::inTable(int table, std::string_view value, bool hl7Defined) const
{
    if (const auto site = data.siteTables.find(table); site != data.siteTables.end())
        return std::binary_search(site->second.begin(), site->second.end(), value, std::less<>());
    if (!hl7Defined || table == CodingSystems || !defs.tableHasValues(version, table))
        return true;
    return defs.tableHolds(version, table, value);
}

std::string Walk::tableText(int table) const
{
    const Definitions::Table* held = defs.table(table);
    return tableName(table) + (held && !held->name.empty() ? " (" + held->name + ")" : "");
}

// The marks a value holds, a byte at a time: the values are short (eight
// bytes at a time against four marks measured slower).
std::uint8_t Walk::marksIn(std::string_view raw) const
{
    std::uint8_t held = 0;
    for (const char c : raw)
        held |= marksOf[static_cast<unsigned char>(c)];
    return held;
}

// A leaf as a person reads it: its escapes undone, in the thread's
// scratch text when it has any (valid until the next call).
std::string_view Walk::readable(std::string_view raw, std::uint8_t held)
{
    if (!(held & Escape))
        return raw;
    scratch.text.clear();
    appendUnescaped(scratch.text, raw, marks);
    return scratch.text;
}

// A text of the message's bytes in UTF-8, for a finding; a value (cut)
// cut short at 40 bytes, where a character begins.
std::string Walk::shown(std::string_view bytes, bool cut) const
{
    bool invalid = false;
    std::string text =
        converter && !allAscii(bytes) ? converter->convert(bytes, invalid) : std::string(bytes);
    if (cut && text.size() > 40) {
        std::size_t end = 40;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80)
            --end;
        text.resize(end);
        text += "...";
    }
    return text;
}

} // namespace

const std::vector<FieldPlan>& ValidatorData::plansOf(const Definitions& definitions, int version,
                                                     int segment) const
{
    VersionPlans& held = plans[std::size_t(version)];
    std::call_once(held.made, [&] {
        held.segments.resize(definitions.segmentCount());
        for (std::size_t number = 0; number < held.segments.size(); ++number)
            if (const Definitions::Segment* defined = definitions.segment(version, int(number))) {
                const bool observation = definitions.segmentName(int(number)) == "OBX";
                for (std::size_t n = 0; n < defined->fields.size(); ++n)
                    held.segments[number].push_back(
                        planOf(definitions, version, defined->fields[n], observation && n == 4));
            }
    });
    return held.segments[std::size_t(segment)];
}

// A field's plan: the short way for a value of no separator when the value
// is then its type's first component and the leaf below it (no other
// component required, no table of a coded type), or a primitive's value.
FieldPlan ValidatorData::planOf(const Definitions& definitions, int version,
                                const Definitions::Field& field, bool varies) const
{
    FieldPlan plan;
    plan.field = &field;
    plan.type = field.type;
    plan.required = field.required();
    plan.varies = varies && field.type >= 0 && (kinds[std::size_t(field.type)] & Varies);
    if (plan.varies)
        return plan;
    if (field.type < 0)
        return plan.simple = true, plan.shortest = field.length, plan;
    const unsigned char kind = kinds[std::size_t(field.type)];
    const std::vector<Definitions::Field>& components = definitions.components(version, field.type);
    int leaf = field.type;
    int table = field.table;
    if (!components.empty()) {
        if (lastRequired[std::size_t(version)][std::size_t(field.type)] > 1
            || (field.table > 0 && (kind & Coded)))
            return plan;
        leaf = kind & Stamp ? field.type : components[0].type;
        plan.leafLength = components[0].length;
        table = components[0].table;
        if (leaf >= 0 && leaf != field.type && !definitions.components(version, leaf).empty())
            return plan;
    } else if (!(kind & Primitive)) {
        return plan.simple = true, plan.shortest = field.length, plan;
    }
    plan.simple = true;
    plan.shortest = field.length > 0 && (plan.leafLength <= 0 || field.length < plan.leafLength)
                        ? field.length
                        : plan.leafLength;
    const unsigned char leafKind = leaf < 0 ? 0 : kinds[std::size_t(leaf)];
    if ((leafKind & Primitive)
        && ((leafKind & Form) || checksTable(definitions, version, table, leafKind))) {
        plan.leafType = leaf;
        plan.leafTable = table;
    }
    return plan;
}

bool ValidatorData::checksTable(const Definitions& definitions, int version, int table,
                                unsigned char kind) const
{
    if (table <= 0 || !(kind & (Identifier | UserCoded)))
        return false;
    if (siteTables.contains(table))
        return true;
    const Definitions::Table* held = definitions.table(table);
    return (kind & Identifier) && held && (held->hl7Versions & (1u << version))
           && table != CodingSystems && definitions.tableHasValues(version, table);
}

// plainParts, after siteTables: a component is plain when checkPart,
// given it without a subcomponent, would check its length alone.
void ValidatorData::findPlainParts(const Definitions& definitions)
{
    for (std::size_t v = 0; v < definitions.versions().size(); ++v) {
        auto& types = plainParts.emplace_back(kinds.size());
        for (std::size_t t = 0; t < types.size(); ++t) {
            const std::vector<Definitions::Field>& components =
                definitions.components(int(v), int(t));
            for (std::size_t c = 0; c < components.size(); ++c) {
                // As checkPart sees it: a TS's first component is its time.
                const int own = c == 0 && (kinds[t] & Stamp) ? int(t) : components[c].type;
                const unsigned char kind = own < 0 ? 0 : kinds[std::size_t(own)];
                types[t].push_back(
                    own < 0
                    || ((kind & Primitive) && !(kind & Form)
                        && !checksTable(definitions, int(v), components[c].table, kind)));
            }
        }
    }
}

Validator::Validator(const Definitions& definitions, ValidationOptions options)
    : definitions(definitions)
    , options(std::move(options))
{
    static std::atomic<std::uint64_t> serials{0};
    auto made = std::make_shared<ValidatorData>();
    made->serial = ++serials;
    made->kinds.resize(definitions.typeCount());
    for (std::size_t t = 0; t < made->kinds.size(); ++t) {
        const std::string& name = definitions.typeName(int(t));
        made->kinds[t] = (hasForm(name) ? Form : 0) | (isPrimitive(name) ? Primitive : 0)
                         | (isCoded(name) ? Coded : 0) | (name == "TS" ? Stamp : 0)
                         | (name == "VARIES" ? Varies : 0) | (name == "ID" ? Identifier : 0)
                         | (name == "IS" ? UserCoded : 0);
    }
    for (std::size_t v = 0; v < definitions.versions().size(); ++v) {
        std::vector<std::uint8_t>& last = made->lastRequired.emplace_back(made->kinds.size(), 0);
        for (std::size_t t = 0; t < last.size(); ++t) {
            const std::vector<Definitions::Field>& components =
                definitions.components(int(v), int(t));
            for (std::size_t c = 0; c < components.size() && c < 255; ++c)
                if (components[c].required())
                    last[t] = std::uint8_t(c + 1);
        }
    }
    for (const auto& [table, values] : this->options.tables) {
        int number = -1;
        const auto [end, error] =
            std::from_chars(table.data(), table.data() + table.size(), number);
        if (error != std::errc() || end != table.data() + table.size() || number < 0)
            continue;
        std::vector<std::string>& sorted = made->siteTables[number];
        sorted = values;
        std::sort(sorted.begin(), sorted.end());
    }
    for (std::size_t t = 0; t < made->kinds.size(); ++t) {
        const std::string& name = definitions.typeName(int(t));
        if (name.empty() || name.size() > 4)
            continue;
        std::uint32_t key = 0;
        for (const char c : name)
            key = key << 8 | static_cast<unsigned char>(c);
        made->shortTypes.emplace_back(key, int(t));
    }
    std::sort(made->shortTypes.begin(), made->shortTypes.end());
    made->findPlainParts(definitions);
    made->plans = std::make_unique<ValidatorData::VersionPlans[]>(definitions.versions().size());
    data = std::move(made);
}

ValidationBasis Validator::check(const MessageView& message, const Utf8Converter* converter,
                                 std::vector<Finding>& found) const
{
    return Walk(definitions, options, *data, message, converter, found).run();
}
