#include "summary.h"

#include "output.h"

#include <algorithm>
#include <functional>
#include <vector>

std::size_t FindingSummary::KeyHash::operator()(const Key& key) const
{
    std::size_t hash = std::hash<std::string>()(key.segment);
    for (const int n : {key.code, int(key.severity), key.field, int(key.repetition), key.component,
                        key.subcomponent, key.profileLine})
        hash = hash * 31 + std::size_t(n);
    return hash;
}

void FindingSummary::add(const Finding& finding, std::uint64_t message)
{
    const FindingPlace& place = finding.place;
    scratch.code = finding.code;
    scratch.severity = finding.severity;
    scratch.segment.assign(place.segment);
    scratch.field = place.field;
    scratch.repetition = place.repetition > 0;
    scratch.component = place.component;
    scratch.subcomponent = place.subcomponent;
    scratch.profileFile.assign(finding.profileFile);
    scratch.profileLine = finding.profileLine;
    auto found = rows.find(scratch);
    if (found == rows.end())
        found = rows.emplace(scratch, Row{.text = finding.text}).first;
    Row& row = found->second;
    ++row.findings;
    if (message > 0 && row.lastMessage != message) {
        ++row.messages;
        row.lastMessage = message;
    }
    row.manySegments = row.manySegments || place.occurrence > 1;
    row.manyRepetitions = row.manyRepetitions || place.repetition > 1;
}

// The row's path as FindingPlace writes paths, an index folded written [*].
std::string FindingSummary::pathOf(const Key& key, const Row& row)
{
    FindingPlace place{key.segment,   row.manySegments ? 2 : 1,
                       key.field,     key.repetition ? (row.manyRepetitions ? 2 : 1) : 0,
                       key.component, key.subcomponent};
    std::string path = place.path();
    for (std::size_t at; (at = path.find("[2]")) != std::string::npos;)
        path.replace(at, 3, "[*]");
    return path;
}

void FindingSummary::write(std::string& out) const
{
    struct Shown {
        const Key* key;
        const Row* row;
        std::string path;
    };
    std::vector<Shown> shown;
    shown.reserve(rows.size());
    for (const auto& [key, row] : rows)
        shown.push_back({&key, &row, pathOf(key, row)});
    std::sort(shown.begin(), shown.end(), [](const Shown& a, const Shown& b) {
        if (a.row->findings != b.row->findings)
            return a.row->findings > b.row->findings;
        if (a.key->code != b.key->code)
            return a.key->code < b.key->code;
        if (a.path != b.path)
            return a.path < b.path;
        if (a.key->severity != b.key->severity)
            return a.key->severity > b.key->severity;
        if (a.key->profileFile != b.key->profileFile)
            return a.key->profileFile < b.key->profileFile;
        return a.key->profileLine < b.key->profileLine;
    });
    // Each count under its column's name, right-aligned, as wide as the
    // widest of them.
    const auto widest = [&](std::size_t width, auto count) {
        for (const Shown& each : shown)
            width = std::max(width, std::to_string(count(each)).size());
        return width;
    };
    const std::size_t findingsWidth = widest(8, [](const Shown& s) { return s.row->findings; });
    const std::size_t messagesWidth = widest(8, [](const Shown& s) { return s.row->messages; });
    const auto column = [&out](const std::string& text, std::size_t width) {
        out.append(width - std::min(width, text.size()), ' ');
        out += text;
    };
    column("findings", findingsWidth);
    out += ' ';
    column("messages", messagesWidth);
    out += "  the first finding\n";
    for (const Shown& each : shown) {
        column(std::to_string(each.row->findings), findingsWidth);
        out += ' ';
        // A row of a file's batch counts alone is of no message.
        column(each.row->messages ? std::to_string(each.row->messages) : "-", messagesWidth);
        out += "  ";
        if (!each.path.empty())
            out += each.path + ": ";
        out += severityName(each.key->severity);
        out += ' ' + std::to_string(each.key->code) + ": ";
        appendOneLine(out, each.row->text);
        out += '\n';
    }
}
