#include "dictionary.h"

#include <QFile>

#include <algorithm>
#include <charconv>

namespace {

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

// A version's numbers: "2.5.1" as {2, 5, 1}.
std::vector<int> versionNumbers(std::string_view text)
{
    std::vector<int> numbers;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t dot = std::min(text.find('.', at), text.size());
        numbers.push_back(number(text.substr(at, dot - at)));
        at = dot + 1;
    }
    return numbers;
}

} // namespace

const Dictionary& Dictionary::builtIn()
{
    static const Dictionary dictionary = [] {
        QFile file(":/obrantis/hl7-fields.tsv");
        const QByteArray table = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        return Dictionary(std::string_view(table.constData(), std::size_t(table.size())));
    }();
    return dictionary;
}

Dictionary::Dictionary(std::string_view table)
{
    while (!table.empty()) {
        const std::size_t end = std::min(table.find('\n'), table.size());
        const std::string_view line = table.substr(0, end);
        table.remove_prefix(std::min(end + 1, table.size()));
        if (line.empty() || line.starts_with('#'))
            continue;
        const std::vector<std::string_view> parts = tabSplit(line);
        const std::string_view kind = parts[0];
        if (kind == "V") {
            versions.assign(parts.begin() + 1, parts.end());
        } else if (kind == "S" && parts.size() == 4) {
            segments[{std::string(parts[1]), 0}].push_back(
                {unsigned(number(parts[3], 16)), {std::string(parts[2]), {}, false}});
        } else if (kind == "F" && parts.size() == 7) {
            fields[{std::string(parts[1]), number(parts[2])}].push_back(
                {unsigned(number(parts[6], 16)),
                 {std::string(parts[5]), std::string(parts[3]), parts[4] != "1"}});
        } else if (kind == "T" && parts.size() == 6) {
            types[{std::string(parts[1]), number(parts[2])}].push_back(
                {unsigned(number(parts[5], 16)), {std::string(parts[4]), std::string(parts[3]), false}});
        }
    }
}

int Dictionary::versionFor(std::string_view version) const
{
    if (versions.empty())
        return 0;
    const std::vector<int> wanted = versionNumbers(version);
    if (wanted.empty() || wanted[0] == 0)
        return int(versions.size()) - 1;
    int best = 0;
    for (std::size_t i = 0; i < versions.size(); ++i)
        if (versionNumbers(versions[i]) <= wanted)
            best = int(i);
    return best;
}

const FieldEntry*
Dictionary::find(const std::map<std::pair<std::string, int>, std::vector<Versioned>>& in,
                 int version, std::string_view name, int n) const
{
    const auto found = in.find({std::string(name), n});
    if (found == in.end())
        return nullptr;
    for (const Versioned& entry : found->second)
        if (entry.mask & (1u << version))
            return &entry.entry;
    return nullptr;
}

std::string_view Dictionary::segmentName(int version, std::string_view segment) const
{
    const FieldEntry* entry = find(segments, version, segment, 0);
    return entry ? std::string_view(entry->name) : std::string_view();
}

const FieldEntry* Dictionary::field(int version, std::string_view segment, int n) const
{
    return find(fields, version, segment, n);
}

const FieldEntry* Dictionary::component(int version, std::string_view type, int n) const
{
    return find(types, version, type, n);
}
