#include "definitions.h"

#include "structure.h"

#include <algorithm>
#include <charconv>
#include <mutex>

// The text of resources/hl7-definitions.tsv, which CMake writes into
// definitionstext.cpp.
std::string_view builtInDefinitionsText();

struct Definitions::Structure {
    std::string name;
    std::string text;
    mutable std::once_flag once;
    mutable std::unique_ptr<CompiledStructure> made;
};

struct Definitions::Version {
    std::vector<std::unique_ptr<Structure>> structures;
    std::map<std::string, int, std::less<>> structureIndex;
    // MSH-9.1 and MSH-9.2 packed (key below) to the structure's name, then
    // to its number once every line is read.
    std::unordered_map<std::uint64_t, std::string> eventNames;
    std::unordered_map<std::uint64_t, int> events;
    std::unordered_set<std::uint64_t> messageTypes; // packed
};

namespace {

constexpr int NameRoom = 36 * 36 * 36;

std::vector<std::string_view> tabSplit(std::string_view line)
{
    std::vector<std::string_view> parts;
    for (std::size_t at = 0;;) {
        const std::size_t tab = line.find('\t', at);
        parts.push_back(line.substr(at, tab == std::string_view::npos ? line.npos : tab - at));
        if (tab == std::string_view::npos)
            return parts;
        at = tab + 1;
    }
}

int number(std::string_view text, int base = 10)
{
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value, base);
    return value;
}

// A segment's name as a number below NameRoom: three capital letters or
// digits in base 36; -1 for any other name.
int nameKey(std::string_view name)
{
    if (name.size() != 3)
        return -1;
    int key = 0;
    for (const char c : name) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'Z' ? c - 'A' + 10 : -1;
        if (digit < 0)
            return -1;
        key = key * 36 + digit;
    }
    return key;
}

// Up to four bytes of a type or an event in 32 bits; a longer text gets a
// key that no line has (bit 32).
std::uint64_t packed(std::string_view text)
{
    if (text.size() > 4)
        return std::uint64_t(1) << 32;
    std::uint64_t key = 0;
    for (const char c : text)
        key = key << 8 | static_cast<unsigned char>(c);
    return key;
}

// A type and an event of four bytes at most each; any longer: a key no
// line has.
std::uint64_t eventKey(std::string_view type, std::string_view event)
{
    if (type.size() > 4 || event.size() > 4)
        return ~std::uint64_t(0);
    return packed(type) << 32 | packed(event);
}

// A value of eight bytes at most as a number that sorts as the bytes do,
// its size in the lowest bits apart (a value and the same with a zero
// byte after it differ).
std::uint64_t shortKey(std::string_view value)
{
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < 8; ++i)
        key = key << 8 | (i < value.size() ? static_cast<unsigned char>(value[i]) : 0);
    return key ^ value.size();
}

// "2.5.1" as {2, 5, 1}; empty when it is no such numbers.
std::vector<int> versionNumbers(std::string_view text)
{
    std::vector<int> numbers;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t dot = std::min(text.find('.', at), text.size());
        const std::string_view part = text.substr(at, dot - at);
        int value = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || error != std::errc() || end != part.data() + part.size())
            return {};
        numbers.push_back(value);
        at = dot + 1;
    }
    return numbers;
}

} // namespace

const Definitions& Definitions::builtIn()
{
    static const Definitions definitions(builtInDefinitionsText());
    return definitions;
}

Definitions::Definitions(std::string_view text)
    : segmentIndex(NameRoom, -1)
    , tables(10000)
{
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (!line.empty() && !line.starts_with('#'))
            readLine(line);
    }
    // A text of no V line (a test's) holds one version of no name, so that
    // every version index a check uses stands for one.
    if (versionNames.empty())
        readLine("V\t");
    for (Version& version : byVersion) {
        for (const auto& [key, name] : version.eventNames) {
            const auto found = version.structureIndex.find(name);
            if (found != version.structureIndex.end())
                version.events[key] = found->second;
        }
        version.eventNames.clear();
    }
    for (const std::unique_ptr<Table>& table : tables) {
        if (!table)
            continue;
        std::sort(table->values.begin(), table->values.end(),
                  [](const TableValue& a, const TableValue& b) { return a.value < b.value; });
        if (table->userVersions)
            table->hl7Versions = 0;
        for (const TableValue& value : table->values) {
            table->withValues |= value.versions;
            if (value.value.size() <= 8)
                table->shortValues.emplace_back(shortKey(value.value), value.versions);
        }
        std::sort(table->shortValues.begin(), table->shortValues.end());
    }
}

Definitions::~Definitions() = default;

// One line: its kind, its fields, and last the versions it holds in.
void Definitions::readLine(std::string_view line)
{
    const std::vector<std::string_view> parts = tabSplit(line);
    const std::string_view kind = parts[0];
    if (kind == "V") {
        versionNames.assign(parts.begin() + 1, parts.end());
        byVersion.resize(versionNames.size());
        segmentsByVersion.resize(versionNames.size());
        typesByVersion.resize(versionNames.size());
        return;
    }
    const unsigned mask = unsigned(number(parts.back(), 16));
    const auto eachVersion = [&](auto apply) {
        for (std::size_t v = 0; v < byVersion.size(); ++v)
            if (mask & (1u << v))
                apply(byVersion[v]);
    };
    if (kind == "M" && parts.size() == 4) {
        eachVersion([&](Version& version) {
            version.structureIndex.emplace(std::string(parts[1]), int(version.structures.size()));
            version.structures.push_back(std::make_unique<Structure>());
            version.structures.back()->name = parts[1];
            version.structures.back()->text = parts[2];
            version.messageTypes.insert(packed(parts[1].substr(0, parts[1].find('_'))));
        });
    } else if ((kind == "F" && parts.size() == 9) || (kind == "C" && parts.size() == 8)) {
        readField(parts, kind == "C");
    } else if (kind == "T" && parts.size() == 4) {
        addTable(number(parts[1])).name = parts[2];
    } else if (kind == "TV" && parts.size() == 5) {
        std::vector<TableValue>& values = addTable(number(parts[1])).values;
        const auto same = std::find_if(values.begin(), values.end(),
                                       [&](const TableValue& v) { return v.value == parts[2]; });
        if (same != values.end())
            same->versions |= mask;
        else
            values.push_back({std::string(parts[2]), std::string(parts[3]), mask});
    } else if (kind == "E" && parts.size() == 5) {
        eachVersion([&](Version& version) {
            version.eventNames[eventKey(parts[1], parts[2])] = parts[3];
            version.messageTypes.insert(packed(parts[1]));
        });
    }
}

// F SEGMENT N DATATYPE OPT REPEAT LEN TABLE, or C TYPE N DATATYPE OPT LEN
// TABLE: the field or component in each version of the mask.
void Definitions::readField(const std::vector<std::string_view>& parts, bool component)
{
    const unsigned mask = unsigned(number(parts.back(), 16));
    // A segment is named by three letters or digits (the dictionary's one
    // other name, ED, is a data type's).
    const int owner = component ? addType(parts[1]) : addSegment(parts[1]);
    if (owner < 0)
        return;
    const std::size_t n = std::size_t(std::max(1, number(parts[2])));
    Field field;
    field.type = parts[3] == "-" ? -1 : addType(parts[3]);
    field.optionality = parts[4].empty() ? '-' : parts[4][0];
    std::size_t at = 5;
    if (!component) {
        field.repeats = std::int16_t(parts[at] == "*" ? 0 : std::clamp(number(parts[at]), 1, 9999));
        ++at;
    }
    field.length = parts[at] == "-" ? 0 : number(parts[at]);
    field.table =
        std::int16_t(parts[at + 1] == "-" ? 0 : std::clamp(number(parts[at + 1]), 0, 9999));
    if (field.table > 0 && parts[3] == "ID")
        addTable(field.table).hl7Versions |= mask;
    if (field.table > 0 && parts[3] == "IS")
        addTable(field.table).userVersions |= mask;
    for (std::size_t v = 0; v < byVersion.size(); ++v) {
        if (!(mask & (1u << v)))
            continue;
        std::vector<Field>* fields = nullptr;
        if (component) {
            std::vector<std::vector<Field>>& types = typesByVersion[v];
            types.resize(std::max(types.size(), typeNames.size()));
            fields = &types[std::size_t(owner)];
        } else {
            std::vector<Segment>& segments = segmentsByVersion[v];
            segments.resize(std::max(segments.size(), segmentNames.size()));
            segments[std::size_t(owner)].defined = true;
            fields = &segments[std::size_t(owner)].fields;
        }
        if (fields->size() < n)
            fields->resize(n);
        (*fields)[n - 1] = field;
    }
}

int Definitions::addSegment(std::string_view name)
{
    const int key = nameKey(name);
    if (key < 0)
        return -1;
    if (segmentIndex[std::size_t(key)] < 0) {
        segmentIndex[std::size_t(key)] = std::int16_t(segmentNames.size());
        segmentNames.emplace_back(name);
    }
    return segmentIndex[std::size_t(key)];
}

int Definitions::addType(std::string_view name)
{
    const auto [at, added] = typeIndex.emplace(std::string(name), int(typeNames.size()));
    if (added)
        typeNames.emplace_back(name);
    return at->second;
}

Definitions::Table& Definitions::addTable(int number)
{
    std::unique_ptr<Table>& table = tables[std::size_t(std::clamp(number, 0, 9999))];
    if (!table)
        table = std::make_unique<Table>();
    return *table;
}

Definitions::VersionChoice Definitions::versionFor(std::string_view version,
                                                   std::string_view option) const
{
    const auto held = std::find(versionNames.begin(), versionNames.end(), version);
    if (held != versionNames.end())
        return {int(held - versionNames.begin()), {}};
    // A header without a version is most likely of a recent sender: the
    // newest, not the oldest, whose findings would be of 2.1 alone.
    if (version.empty())
        return {int(versionNames.size()) - 1, "no version (MSH-12 empty) is validated as "
                                                  + versionNames.back()
                                                  + ", the newest version held"};
    // The versions are in order on the V line: the last one before it.
    const std::vector<int> wanted = versionNumbers(version);
    int index = 0;
    for (std::size_t v = 0; !wanted.empty() && v < versionNames.size(); ++v)
        if (versionNumbers(versionNames[v]) < wanted)
            index = int(v);
    const bool before =
        !wanted.empty() && versionNumbers(versionNames[std::size_t(index)]) < wanted;
    const std::string& used = versionNames[std::size_t(index)];
    // Only a 2.x is called a version: 3.0 is none of HL7 v2's.
    const bool second = !wanted.empty() && wanted.front() == 2;
    const std::string own = !option.empty() ? std::string(option) + " " + std::string(version)
                            : second        ? "version " + std::string(version)
                                            : "MSH-12 " + std::string(version);
    return {index, own + " is validated as " + used
                       + (!before  ? ", the first version held"
                          : second ? ", the nearest version before it"
                                   : ", the newest version held")};
}

int Definitions::segmentNumber(std::string_view name) const
{
    const int key = nameKey(name);
    return key < 0 ? -1 : segmentIndex[std::size_t(key)];
}

int Definitions::typeNumber(std::string_view name) const
{
    const auto found = typeIndex.find(name);
    return found == typeIndex.end() ? -1 : found->second;
}

const Definitions::Table* Definitions::table(int number) const
{
    return number < 0 || number > 9999 ? nullptr : tables[std::size_t(number)].get();
}

bool Definitions::tableHolds(int version, int number, std::string_view value) const
{
    const Table* found = table(number);
    if (!found)
        return false;
    if (value.size() <= 8) {
        // A few dozen numbers compared one after the other cost less than
        // a search's mispredicted steps; a longer table is searched.
        const std::uint64_t key = shortKey(value);
        const auto& values = found->shortValues;
        const auto at = values.size() <= 32
                            ? std::find_if(values.begin(), values.end(),
                                           [key](const auto& v) { return v.first == key; })
                            : std::lower_bound(values.begin(), values.end(),
                                               std::pair<std::uint64_t, unsigned>(key, 0));
        return at != values.end() && at->first == key && (at->second & (1u << version));
    }
    const auto at =
        std::lower_bound(found->values.begin(), found->values.end(), value,
                         [](const TableValue& v, std::string_view x) { return v.value < x; });
    return at != found->values.end() && at->value == value && (at->versions & (1u << version));
}

bool Definitions::tableHasValues(int version, int number) const
{
    const Table* found = table(number);
    return found && (found->withValues & (1u << version));
}

std::vector<std::string> Definitions::structureNames(int version) const
{
    std::vector<std::string> names;
    for (const auto& [name, index] : byVersion[std::size_t(version)].structureIndex)
        names.push_back(name);
    return names;
}

int Definitions::structureNumber(int version, std::string_view name) const
{
    const auto& index = byVersion[std::size_t(version)].structureIndex;
    const auto found = index.find(name);
    return found == index.end() ? -1 : found->second;
}

const std::string& Definitions::structureName(int version, int structure) const
{
    return byVersion[std::size_t(version)].structures[std::size_t(structure)]->name;
}

std::string_view Definitions::structureText(int version, int structure) const
{
    return byVersion[std::size_t(version)].structures[std::size_t(structure)]->text;
}

int Definitions::structureFor(int version, std::string_view type, std::string_view event) const
{
    const Version& held = byVersion[std::size_t(version)];
    if (const auto found = held.events.find(eventKey(type, event)); found != held.events.end())
        return found->second;
    if (type.size() != 3 || event.size() != 3)
        return -1;
    char name[7] = {type[0], type[1], type[2], '_', event[0], event[1], event[2]};
    return structureNumber(version, std::string_view(name, 7));
}

bool Definitions::knowsType(int version, std::string_view type) const
{
    return byVersion[std::size_t(version)].messageTypes.contains(packed(type));
}

bool Definitions::knowsEvent(int version, std::string_view type, std::string_view event) const
{
    return byVersion[std::size_t(version)].events.contains(eventKey(type, event));
}

const CompiledStructure& Definitions::compiled(int version, int structure) const
{
    const Structure& held = *byVersion[std::size_t(version)].structures[std::size_t(structure)];
    std::call_once(held.once, [&] {
        held.made = std::make_unique<CompiledStructure>(
            held.name, held.text, [this](std::string_view name) { return segmentNumber(name); });
    });
    return *held.made;
}
