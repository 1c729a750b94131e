#include "fieldlines.h"

#include <map>
#include <utility>

namespace {

// What a path of several chooses among: "OBX[*]" (the OBX segments),
// "PID[1]-3[*]" (the repetitions of the first PID's PID-3), or both.
std::string chosenAmong(const FieldPath& path)
{
    std::string among = path.segment;
    among +=
        path.occurrence == FieldPath::Every ? "[*]" : "[" + std::to_string(path.occurrence) + "]";
    if (path.field > 0 && path.repetition == FieldPath::Every)
        among += "-" + std::to_string(path.field) + "[*]";
    return among;
}

} // namespace

std::string pathsThatMultiply(const std::vector<InspectOptions::Field>& fields)
{
    const InspectOptions::Field* first = nullptr;
    for (const InspectOptions::Field& field : fields) {
        if (field.path.single())
            continue;
        if (!first) {
            first = &field;
        } else if (chosenAmong(field.path) != chosenAmong(first->path)) {
            return "-f '" + first->written + "' and -f '" + field.written
                   + "' choose among different segments or fields, and a line cannot hold "
                     "both: give them in separate runs, or use --json";
        }
    }
    return {};
}

void forEachFieldLine(const Reading& reading, const std::vector<InspectOptions::Field>& fields,
                      const std::function<void(const FieldLine&)>& line)
{
    // The values of one value's paths, on every line.
    FieldLine common(fields.size());
    // The lines by what they stand for: the segment's number among those of
    // its name, the repetition's; each in the message's order.
    std::map<std::pair<int, int>, FieldLine> lines;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const FieldPath& path = fields[i].path;
        if (path.single()) {
            common[i] = reading.text(path);
            continue;
        }
        const bool bySegment = path.occurrence == FieldPath::Every;
        const bool byRepetition = path.field > 0 && path.repetition == FieldPath::Every;
        reading.forEachText(path, [&](const ChosenValue& chosen,
                                      const std::optional<std::string>& text) {
            FieldLine& values =
                lines[{bySegment ? chosen.occurrence : 0, byRepetition ? chosen.repetition : 0}];
            values.resize(fields.size());
            values[i] = text;
        });
    }
    if (lines.empty())
        return line(common);
    for (auto& [at, values] : lines) {
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (fields[i].path.single())
                values[i] = common[i];
        line(values);
    }
}
