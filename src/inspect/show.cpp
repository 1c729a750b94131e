#include "show.h"

#include "escapes.h"
#include "jsontext.h"
#include "output.h"
#include "parts.h"

#include <array>
#include <map>
#include <utility>

namespace {

// What the parts below a value are.
enum class Below { Nothing, Repetitions, Components, Subcomponents };

const char* belowName(Below below)
{
    return below == Below::Repetitions  ? "repetitions"
           : below == Below::Components ? "components"
                                        : "subcomponents";
}

// One value of the message: a field, a repetition, a component or a
// subcomponent. A leaf reads with its escapes undone; a value with parts
// below it (and MSH-1, MSH-2) as it stands; both in UTF-8.
struct Part {
    std::string path;
    std::string_view name;
    std::string_view raw; // as it stands in the message
    bool leaf = true;
    Below below = Below::Nothing;
};

// A table entry's name and type; empty without one.
std::string_view nameOf(const FieldEntry* entry)
{
    return entry ? std::string_view(entry->name) : std::string_view();
}

std::string_view typeOf(const FieldEntry* entry)
{
    return entry ? std::string_view(entry->type) : std::string_view();
}

// The sink, and text appended to it a piece at a time, handed on between
// pieces: a value of many megabytes is never copied whole into output.
class Output {
public:
    explicit Output(const ShowSink& sink)
        : sink(sink)
    {
    }
    std::string& text() { return sink.out; }
    void spillIfFull()
    {
        if (sink.spill && sink.out.size() >= ShowSink::SpillSize)
            sink.spill();
    }
    // escape(out, piece) appends each piece as the form writes it.
    template <class Escape> void pieces(std::string_view text, Escape escape)
    {
        for (std::size_t at = 0; at < text.size(); at += ShowSink::SpillSize) {
            escape(sink.out, text.substr(at, ShowSink::SpillSize));
            spillIfFull();
        }
    }

private:
    const ShowSink& sink;
};

// The part's value in UTF-8, handed to write: the message's own bytes when
// nothing is to be undone or converted, else one copy, converted.
template <class Write> void withValue(const Reading& reading, const Part& part, Write write)
{
    const Separators& marks = reading.view.separators();
    const bool undo =
        part.leaf && part.raw != "\"\"" && part.raw.find(marks.escape) != std::string_view::npos;
    if (reading.converter->identity() && !undo && marks.ascii())
        return write(part.raw);
    write(undo ? reading.utf8(unescaped(part.raw, marks)) : reading.utf8(part.raw));
}

// The parts of a segment in the order shown, each handed to form.open
// before the parts below it and to form.close after them, with its depth
// (a field's is 1).
template <class Form> class Walk {
public:
    Walk(const Reading& reading, const Dictionary& dictionary, int version, Form& form)
        : reading(reading)
        , marks(reading.view.separators())
        , dictionary(dictionary)
        , version(version)
        , form(form)
    {
    }

    void segment(const MessageView::Segment& segment, const std::string& path)
    {
        const std::string_view name = segment.name();
        const bool header = name == "MSH";
        reading.view.forEachField(segment, [&](int n, std::string_view raw) {
            if (raw.empty())
                return true;
            const FieldEntry* entry = dictionary.field(version, name, n);
            Part field{path + "-" + std::to_string(n), nameOf(entry), raw, false, Below::Nothing};
            const std::string_view type = typeOf(entry);
            if (header && n <= 2) {
                form.open(field, 1);
                form.close(field, 1);
            } else if (raw.find(marks.repetition) != std::string_view::npos) {
                repetitions(field, type);
            } else {
                fill(std::move(field), type, 1);
            }
            return true;
        });
    }

private:
    void repetitions(Part& field, std::string_view type)
    {
        field.below = Below::Repetitions;
        form.open(field, 1);
        forEachPart(field.raw, marks.repetition, [&](int r, std::string_view repetition) {
            if (!repetition.empty())
                fill({field.path + "[" + std::to_string(r) + "]", "", repetition, true,
                      Below::Nothing},
                     type, 2);
            return true;
        });
        form.close(field, 1);
    }

    // A field or repetition, and its components when it has several.
    void fill(Part part, std::string_view type, int depth)
    {
        const bool split = part.raw.find(marks.component) != std::string_view::npos
                           || part.raw.find(marks.subcomponent) != std::string_view::npos;
        part.leaf = !split;
        part.below = split ? Below::Components : Below::Nothing;
        form.open(part, depth);
        if (split)
            forEachPart(part.raw, marks.component, [&](int c, std::string_view text) {
                if (!text.empty())
                    component(part.path, c, text, type, depth + 1);
                return true;
            });
        form.close(part, depth);
    }

    void component(const std::string& above, int c, std::string_view raw, std::string_view type,
                   int depth)
    {
        const FieldEntry* entry = dictionary.component(version, type, c);
        const bool split = raw.find(marks.subcomponent) != std::string_view::npos;
        const Part part{above + "." + std::to_string(c), nameOf(entry), raw, !split,
                        split ? Below::Subcomponents : Below::Nothing};
        form.open(part, depth);
        const std::string_view subtype = typeOf(entry);
        if (split)
            forEachPart(raw, marks.subcomponent, [&](int s, std::string_view piece) {
                if (!piece.empty()) {
                    const FieldEntry* named = dictionary.component(version, subtype, s);
                    const Part sub{part.path + "." + std::to_string(s), nameOf(named), piece, true,
                                   Below::Nothing};
                    form.open(sub, depth + 1);
                    form.close(sub, depth + 1);
                }
                return true;
            });
        form.close(part, depth);
    }

    const Reading& reading;
    const Separators& marks;
    const Dictionary& dictionary;
    const int version;
    Form& form;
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

// A part a line: its path, name and value, indented by its depth.
class TextForm {
public:
    TextForm(Output& output, const Reading& reading, bool color)
        : output(output)
        , reading(reading)
        , color(color)
    {
    }
    void open(const Part& part, int depth)
    {
        std::string& out = output.text();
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
        withValue(reading, part,
                  [&](std::string_view text) { output.pieces(text, appendOneLine); });
        output.text() += '\n';
        output.spillIfFull();
    }
    void close(const Part&, int) {}

private:
    Output& output;
    const Reading& reading;
    const bool color;
};

// A part an object, its keys in the order of their names: components,
// name, path, repetitions, subcomponents, value. Those before the parts
// below go on open, the rest on close.
class JsonForm {
public:
    JsonForm(Output& output, const Reading& reading)
        : output(output)
        , reading(reading)
    {
    }
    // The next object at depth is the first of its array.
    void begin(int depth) { first[std::size_t(depth)] = true; }
    void open(const Part& part, int depth)
    {
        std::string& out = output.text();
        if (!std::exchange(first[std::size_t(depth)], false))
            out += ',';
        out += '{';
        if (part.below == Below::Components) {
            out += "\"components\":[";
        } else {
            nameAndPath(part);
            if (part.below != Below::Nothing)
                out += std::string(",\"") + belowName(part.below) + "\":[";
        }
        begin(depth + 1);
    }
    void close(const Part& part, int)
    {
        std::string& out = output.text();
        if (part.below != Below::Nothing)
            out += part.below == Below::Components ? "]," : "]";
        if (part.below == Below::Components)
            nameAndPath(part);
        out += ",\"value\":\"";
        withValue(reading, part,
                  [&](std::string_view text) { output.pieces(text, appendJsonEscaped); });
        output.text() += "\"}";
        output.spillIfFull();
    }

private:
    void nameAndPath(const Part& part)
    {
        std::string& out = output.text();
        if (!part.name.empty()) {
            out += "\"name\":";
            appendJsonString(out, part.name);
            out += ',';
        }
        out += "\"path\":";
        appendJsonString(out, part.path);
    }

    Output& output;
    const Reading& reading;
    std::array<bool, 8> first{};
};

} // namespace

void showText(const ShowSink& sink, const ShownMessage& message, const Dictionary& dictionary,
              bool color)
{
    const MessageView& view = message.reading.view;
    const int version = dictionary.versionFor(view.headerComponent(12, 1));
    Output output(sink);
    TextForm form(output, message.reading, color);
    Walk<TextForm> walk(message.reading, dictionary, version, form);
    std::string& out = output.text();
    if (color)
        out += Yellow;
    out += message.file + ", message " + std::to_string(message.number) + ": "
           + message.reading.utf8(view.headerField(9)) + " (names of v"
           + dictionary.versionName(version) + ", text in " + message.reading.converter->name()
           + ")";
    if (color)
        out += Plain;
    out += '\n';
    forEachSegment(view, [&](const MessageView::Segment& segment, const std::string& path) {
        if (color)
            out += Bold;
        out += path;
        if (color)
            out += Plain;
        const std::string_view name = dictionary.segmentName(version, segment.name());
        if (!name.empty()) {
            pad(out, path.size(), 8);
            out += name;
        }
        out += '\n';
        walk.segment(segment, path);
    });
    out += '\n';
}

// Keys in the order of their names, as in every object of the message.
void showJson(const ShowSink& sink, const ShownMessage& message, const Dictionary& dictionary)
{
    const MessageView& view = message.reading.view;
    const int version = dictionary.versionFor(view.headerComponent(12, 1));
    Output output(sink);
    JsonForm form(output, message.reading);
    Walk<JsonForm> walk(message.reading, dictionary, version, form);
    std::string& out = output.text();
    out += "{\"charset\":";
    appendJsonName(out, message.reading.converter->name());
    out += ",\"file\":";
    appendJsonName(out, message.file);
    out += ",\"message\":" + std::to_string(message.number) + ",\"segments\":[";
    bool first = true;
    forEachSegment(view, [&](const MessageView::Segment& segment, const std::string& path) {
        out += std::exchange(first, false) ? "{\"fields\":[" : ",{\"fields\":[";
        form.begin(1);
        walk.segment(segment, path);
        out += ']';
        const std::string_view name = dictionary.segmentName(version, segment.name());
        if (!name.empty()) {
            out += ",\"name\":";
            appendJsonString(out, name);
        }
        out += ",\"path\":";
        appendJsonString(out, path);
        out += '}';
    });
    out += "],\"version\":";
    appendJsonString(out, dictionary.versionName(version));
    out += "}\n";
}
