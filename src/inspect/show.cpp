#include "show.h"

#include "escapes.h"
#include "parts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <vector>

namespace {

// One value of the message, with the parts shown beneath it.
struct Part {
    std::string path;
    std::string name;
    std::string value;
    const char* partsAre = nullptr; // "repetitions", "components" or "subcomponents"
    std::vector<Part> parts;
};

class Walk {
public:
    Walk(const Reading& reading, const Dictionary& dictionary)
        : reading(reading)
        , marks(reading.view.separators())
        , dictionary(dictionary)
        , version(dictionary.versionFor(reading.view.headerComponent(12, 1)))
    {
    }

    const Dictionary& names() const { return dictionary; }
    int versionIndex() const { return version; }

    // A leaf's text with escapes undone; a value with parts as it stands;
    // both in UTF-8.
    std::string leaf(std::string_view raw, bool decode) const
    {
        if (!decode || raw == "\"\"")
            return reading.utf8(raw);
        return reading.utf8(unescaped(raw, marks));
    }

    std::vector<Part> fields(const MessageView::Segment& segment, const std::string& prefix) const
    {
        std::vector<Part> out;
        const std::string_view name = segment.name();
        const bool header = name == "MSH";
        reading.view.forEachField(segment, [&](int n, std::string_view raw) {
            if (raw.empty())
                return true;
            const FieldEntry* entry = dictionary.field(version, name, n);
            Part field{prefix + "-" + std::to_string(n), entry ? entry->name : "", {}, nullptr, {}};
            const std::string type = entry ? entry->type : "";
            if (header && n <= 2) {
                field.value = std::string(raw);
            } else if (raw.find(marks.repetition) != std::string_view::npos) {
                field.value = reading.utf8(raw);
                field.partsAre = "repetitions";
                forEachPart(raw, marks.repetition, [&](int r, std::string_view repetition) {
                    if (repetition.empty())
                        return true;
                    Part part{field.path + "[" + std::to_string(r) + "]", "", {}, nullptr, {}};
                    fill(part, repetition, type);
                    field.parts.push_back(std::move(part));
                    return true;
                });
            } else {
                fill(field, raw, type);
            }
            out.push_back(std::move(field));
            return true;
        });
        return out;
    }

private:
    // A field or repetition: its value, and its components when it has
    // several.
    void fill(Part& part, std::string_view raw, const std::string& type) const
    {
        const bool components = raw.find(marks.component) != std::string_view::npos;
        const bool subcomponents = raw.find(marks.subcomponent) != std::string_view::npos;
        part.value = leaf(raw, !components && !subcomponents);
        if (!components && !subcomponents)
            return;
        part.partsAre = "components";
        forEachPart(raw, marks.component, [&](int c, std::string_view component) {
            if (component.empty())
                return true;
            const FieldEntry* entry = dictionary.component(version, type, c);
            Part sub{part.path + "." + std::to_string(c), entry ? entry->name : "", {}, nullptr, {}};
            const bool split = component.find(marks.subcomponent) != std::string_view::npos;
            sub.value = leaf(component, !split);
            if (split) {
                sub.partsAre = "subcomponents";
                const std::string subtype = entry ? entry->type : "";
                forEachPart(component, marks.subcomponent, [&](int s, std::string_view piece) {
                    if (!piece.empty()) {
                        const FieldEntry* named = dictionary.component(version, subtype, s);
                        sub.parts.push_back({sub.path + "." + std::to_string(s),
                                             named ? named->name : "", leaf(piece, true), nullptr,
                                             {}});
                    }
                    return true;
                });
            }
            part.parts.push_back(std::move(sub));
            return true;
        });
    }

    const Reading& reading;
    const Separators& marks;
    const Dictionary& dictionary;
    const int version;
};

// Each segment with its path ("OBX[2]" for the second OBX).
template <class Visit> void forEachSegment(const MessageView& view, Visit visit)
{
    std::map<std::string_view, int> seen;
    for (const MessageView::Segment& segment : view.segments()) {
        if (segment.text.empty())
            continue;
        const int occurrence = ++seen[segment.name()];
        std::string path(segment.name());
        if (occurrence > 1)
            path += "[" + std::to_string(occurrence) + "]";
        visit(segment, path);
    }
}

constexpr const char* Bold = "\x1b[1m";
constexpr const char* Cyan = "\x1b[36m";
constexpr const char* Dim = "\x1b[2m";
constexpr const char* Yellow = "\x1b[33m";
constexpr const char* Plain = "\x1b[0m";

void pad(std::string& out, std::size_t written, std::size_t width)
{
    out.append(written < width ? width - written : 1, ' ');
}

void appendPartLines(std::string& out, const Part& part, int depth, bool color)
{
    out.append(std::size_t(depth) * 2, ' ');
    if (color)
        out += Cyan;
    out += part.path;
    if (color)
        out += Plain;
    pad(out, part.path.size() + std::size_t(depth) * 2, 18);
    if (color)
        out += Dim;
    out += part.name;
    if (color)
        out += Plain;
    pad(out, part.name.size(), 36);
    // A value is one line: its line breaks shown as the escapes they were.
    for (const char c : part.value)
        out += c == '\n' ? std::string_view("\\n") : c == '\r' ? "\\r" : std::string_view(&c, 1);
    out += '\n';
    for (const Part& sub : part.parts)
        appendPartLines(out, sub, depth + 1, color);
}

QString qtext(const std::string& text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QJsonObject partJson(const Part& part)
{
    QJsonObject object{{"path", qtext(part.path)}, {"value", qtext(part.value)}};
    if (!part.name.empty())
        object["name"] = qtext(part.name);
    if (part.partsAre) {
        QJsonArray parts;
        for (const Part& sub : part.parts)
            parts.append(partJson(sub));
        object[part.partsAre] = parts;
    }
    return object;
}

} // namespace

void showText(std::string& out, const ShownMessage& message, const Dictionary& dictionary,
              bool color)
{
    const Walk walk(message.reading, dictionary);
    const MessageView& view = message.reading.view;
    if (color)
        out += Yellow;
    out += message.file + ", message " + std::to_string(message.number) + ": "
           + message.reading.utf8(view.headerField(9)) + " (names of v"
           + dictionary.versionName(walk.versionIndex()) + ", text in "
           + message.reading.converter->name() + ")";
    if (color)
        out += Plain;
    out += '\n';
    forEachSegment(view, [&](const MessageView::Segment& segment, const std::string& path) {
        if (color)
            out += Bold;
        out += path;
        if (color)
            out += Plain;
        const std::string_view name = dictionary.segmentName(walk.versionIndex(), segment.name());
        if (!name.empty()) {
            pad(out, path.size(), 8);
            out += name;
        }
        out += '\n';
        for (const Part& field : walk.fields(segment, path))
            appendPartLines(out, field, 1, color);
    });
    out += '\n';
}

void showJson(std::string& out, const ShownMessage& message, const Dictionary& dictionary)
{
    const Walk walk(message.reading, dictionary);
    QJsonArray segments;
    forEachSegment(message.reading.view,
                   [&](const MessageView::Segment& segment, const std::string& path) {
                       QJsonArray fields;
                       for (const Part& field : walk.fields(segment, path))
                           fields.append(partJson(field));
                       QJsonObject object{{"path", qtext(path)}, {"fields", fields}};
                       const std::string_view name =
                           dictionary.segmentName(walk.versionIndex(), segment.name());
                       if (!name.empty())
                           object["name"] = qtext(std::string(name));
                       segments.append(object);
                   });
    const QJsonObject object{
        {"file", qtext(message.file)},
        {"message", qint64(message.number)},
        {"version", qtext(dictionary.versionName(walk.versionIndex()))},
        {"charset", qtext(message.reading.converter->name())},
        {"segments", segments},
    };
    out += QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
    out += '\n';
}
