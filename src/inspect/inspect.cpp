#include "inspect.h"

#include "compare.h"
#include "dictionary.h"
#include "fieldlines.h"
#include "exitstatus.h"
#include "inputfiles.h"
#include "output.h"
#include "reading.h"
#include "show.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <utility>

namespace {

// The bytes a TSV column escapes, looked up rather than compared four
// times over: every byte of every value written passes this.
constexpr std::array<bool, 256> TsvEscaped = [] {
    std::array<bool, 256> escaped{};
    for (const unsigned char c : {'\t', '\r', '\n', '\\'})
        escaped[c] = true;
    return escaped;
}();

// Whether a value holds no byte a TSV column escapes, as nearly every one
// does: eight bytes at a time, each word looked at for a byte below 0x0E
// (tab, LF and CR among them) or a backslash; the last word ends with the
// value, over bytes already seen. False when unsure.
bool plainForTsv(std::string_view value)
{
    if (value.size() < 8)
        return false;
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    const auto suspect = [&](std::size_t at) {
        std::uint64_t word;
        std::memcpy(&word, value.data() + at, 8);
        const std::uint64_t slash = word ^ (ones * '\\');
        return (((word - ones * 0x0e) & ~word) | ((slash - ones) & ~slash)) & highs;
    };
    for (std::size_t at = 0; at + 8 < value.size(); at += 8)
        if (suspect(at))
            return false;
    return !suspect(value.size() - 8);
}

// A value in a TSV column: tab, CR, LF and backslash as \t, \r, \n, \\.
void appendTsv(std::string& out, std::string_view value)
{
    if (plainForTsv(value)) {
        out += value;
        return;
    }
    std::size_t plain = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (!TsvEscaped[static_cast<unsigned char>(c)])
            continue;
        out.append(value.substr(plain, i - plain));
        out += '\\';
        out += c == '\t' ? 't' : c == '\r' ? 'r' : c == '\n' ? 'n' : '\\';
        plain = i + 1;
    }
    out.append(value.substr(plain));
}

// A message of one side of --diff --key, held until the other side's
// messages come: its bytes, read over, and its key.
struct HeldMessage {
    std::string bytes;
    Reading reading;
    std::string key;
    std::size_t occurrence = 0; // of its key on its side, from 1
    bool paired = false;
};

// The value at --key that pairs a message: empty when it has none.
std::string keyOf(const Reading& reading, const FieldPath& path)
{
    return reading.text(path).value_or("");
}

// A count in decimal, with no string of its own.
void appendNumber(std::string& out, std::size_t n)
{
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, n);
    out.append(digits, written.ptr);
}

// A message's number in decimal for its TSV lines: the last one's digits
// again for another line of the same message, counted up by one when it
// follows that one, as nearly every message does, else written afresh.
class MessageNumber {
public:
    std::string_view text(std::size_t n)
    {
        if (size != 0 && n == last)
            return {digits, size};
        if (size == 0 || n != last + 1 || !countUp()) {
            const auto written = std::to_chars(digits, digits + sizeof digits, n);
            size = std::size_t(written.ptr - digits);
        }
        last = n;
        return {digits, size};
    }

private:
    // False when the digits are all nines: one more digit is written afresh.
    bool countUp()
    {
        for (std::size_t i = size; i-- > 0;) {
            if (digits[i] != '9') {
                ++digits[i];
                return true;
            }
            digits[i] = '0';
        }
        return false;
    }

    char digits[24];
    std::size_t size = 0;
    std::size_t last = 0;
};

QString qtext(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// A -f value in JSON: its text, or null when absent; for a path of
// several, an array of them in order.
QJsonValue valueJson(const Reading& reading, const FieldPath& path)
{
    if (path.single()) {
        const std::optional<std::string> value = reading.text(path);
        return value ? QJsonValue(qtext(*value)) : QJsonValue();
    }
    QJsonArray values;
    reading.forEachText(path, [&](const ChosenValue&, const std::optional<std::string>& value) {
        values.append(value ? QJsonValue(qtext(*value)) : QJsonValue());
    });
    return values;
}

// A JSON value's text appended: Qt writes whole documents only, so the
// value goes into an array of one and is taken out of its brackets.
void appendJson(std::string& out, const QJsonValue& value)
{
    const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    out.append(text.constData() + 1, std::size_t(text.size()) - 2);
}

class InspectRun {
public:
    InspectRun(const InspectOptions& options, Console& console)
        : options(options)
        , console(console)
        , output(console)
        , charsets(options.charset)
    {
    }

    int inspect()
    {
        std::vector<std::string> files;
        std::string problem;
        for (const std::string& name :
             options.files.empty() ? std::vector<std::string>{"-"} : options.files)
            if (!expandInputs(name, files, problem)) {
                bad(problem);
            }
        if (options.header)
            writeHeader();
        for (const std::string& name : files) {
            MessageFile file(name, options.maxBytes, charsets);
            // A TSV line's first column, the same for every message of the file.
            fileColumn.clear();
            appendTsv(fileColumn, file.name());
            fileColumn += '\t';
            for (MessageFile::Step step; (step = next(file, problem)) != MessageFile::Step::End;) {
                if (step == MessageFile::Step::Bad) {
                    bad(file.name() + ": " + problem);
                    continue;
                }
                take(file);
                if (!output.flushIfFull())
                    return finish();
            }
        }
        if (options.count)
            output.buffer() += std::to_string(matched) + '\n';
        return finish();
    }

    int compare()
    {
        const std::string& a = options.files[0];
        const std::string& b = options.files[1];
        const bool folderA = isFolder(a);
        const bool folderB = isFolder(b);
        if (folderA != folderB && !exists(folderA ? b : a)) {
            bad((folderA ? b : a) + ": " + std::strerror(ENOENT));
            return finish();
        }
        if (folderA != folderB) {
            bad("--diff compares two files or two folders: " + (folderA ? a : b)
                + " is a folder, " + (folderA ? b : a) + " is not");
            return finish();
        }
        if (!folderA) {
            compareFiles(a, b, a);
            return finish();
        }
        // Folders: files paired by name; one on one side only is a
        // difference, as diff -r has it.
        std::vector<std::string> inA;
        std::vector<std::string> inB;
        std::string problem;
        if (!expandInputs(a, inA, problem) || !expandInputs(b, inB, problem)) {
            bad(problem);
            return finish();
        }
        std::map<std::string, std::pair<std::string, std::string>> byName;
        for (const std::string& path : inA)
            byName[fileName(path)].first = path;
        for (const std::string& path : inB)
            byName[fileName(path)].second = path;
        for (const auto& [name, paths] : byName) {
            if (paths.first.empty() || paths.second.empty()) {
                output.buffer() += name + ": only in " + (paths.first.empty() ? b : a) + '\n';
                ++differences;
                continue;
            }
            compareFiles(paths.first, paths.second, name);
            if (!output.flushIfFull())
                break;
        }
        return finish();
    }

private:
    void bad(const std::string& what)
    {
        console.complain(what);
        troubled = true;
    }

    // The file's next step but Outside: bytes between its frames are said on
    // the way, and take no message's place; what the file warns of is said
    // before the step.
    MessageFile::Step next(MessageFile& file, std::string& problem)
    {
        MessageFile::Step step;
        while ((step = file.next(problem)) == MessageFile::Step::Outside) {
            console.warn(file.warnings());
            bad(file.name() + ": " + problem);
        }
        console.warn(file.warnings());
        return step;
    }

    int finish()
    {
        output.flush();
        if (troubled)
            return Trouble;
        if (options.diff)
            return differences == 0 ? Success : Unmet;
        return matched > 0 ? Success : Unmet;
    }

    // TSV's first line, before any message: the columns, each path as the
    // user wrote it.
    void writeHeader()
    {
        std::string& out = output.buffer();
        out += "file\tmessage";
        for (const InspectOptions::Field& field : options.fields) {
            out += '\t';
            appendTsv(out, field.written);
        }
        out += '\n';
    }

    void take(const MessageFile& file)
    {
        const Reading& reading = file.reading();
        if (!allHold(options.conditions, reading.view, reading.converter))
            return;
        ++matched;
        if (options.count)
            return;
        if (options.raw)
            return output.append(reading.view.bytes());
        std::string& out = output.buffer();
        if (!options.fields.empty()) {
            if (options.json)
                return fieldsJson(file, out);
            if (several)
                return fieldLines(file, out);
            out += fileColumn;
            out += numberColumn.text(file.number());
            for (const InspectOptions::Field& field : options.fields) {
                out += '\t';
                value.clear();
                if (reading.appendText(value, field.path))
                    appendTsv(out, value);
            }
            out += '\n';
            return;
        }
        const ShownMessage shown{file.name(), file.number(), reading};
        const ShowSink sink{out, [this] { output.flushIfFull(); }};
        if (options.json)
            showJson(sink, shown, Dictionary::builtIn());
        else
            showText(sink, shown, Dictionary::builtIn(), options.color);
    }

    void fieldsJson(const MessageFile& file, std::string& out)
    {
        // Each key as the user wrote its path, in the order of -f, as a TSV
        // line has them (a QJsonObject would sort them); a path given twice
        // is one key, where it was first given.
        out += "{\"fields\":{";
        for (auto field = options.fields.begin(); field != options.fields.end(); ++field) {
            if (std::any_of(options.fields.begin(), field, [&](const InspectOptions::Field& f) {
                    return f.written == field->written;
                }))
                continue;
            if (field != options.fields.begin())
                out += ',';
            appendJson(out, qtext(field->written));
            out += ':';
            appendJson(out, valueJson(file.reading(), field->path));
        }
        out += "},\"file\":";
        appendJson(out, qtext(file.name()));
        out += ",\"message\":" + std::to_string(file.number()) + "}\n";
    }

    // The lines of a message whose paths choose several values.
    void fieldLines(const MessageFile& file, std::string& out)
    {
        if (onlySeveral < options.fields.size())
            return linesOfOne(file, out);
        forEachFieldLine(file.reading(), options.fields, [&](const FieldLine& values) {
            out += fileColumn;
            out += numberColumn.text(file.number());
            for (const std::optional<std::string>& value : values) {
                out += '\t';
                if (value)
                    appendTsv(out, *value);
            }
            out += '\n';
        });
    }

    // The lines of a message where one path alone chooses several values,
    // as forEachFieldLine makes them (a line for each value it chooses, in
    // the message's order, or one when it chooses none; the other paths'
    // values on every line), written as they come: nothing is held but the
    // columns before and after the chosen one.
    void linesOfOne(const MessageFile& file, std::string& out)
    {
        const Reading& reading = file.reading();
        before.clear();
        after.clear();
        for (std::size_t i = 0; i < options.fields.size(); ++i) {
            if (i == onlySeveral)
                continue;
            std::string& side = i < onlySeveral ? before : after;
            side += '\t';
            value.clear();
            if (reading.appendText(value, options.fields[i].path))
                appendTsv(side, value);
        }
        const std::string_view number = numberColumn.text(file.number());
        // What a line needs, behind one reference: the visit stays small
        // enough for std::function to hold it without an allocation.
        struct Line {
            InspectRun& run;
            const Reading& reading;
            std::string& out;
            std::string_view number;
            bool any = false;
        } line{*this, reading, out, number};
        const auto write = [&line](const FieldValue* chosen) {
            InspectRun& run = line.run;
            line.out += run.fileColumn;
            line.out += line.number;
            line.out += run.before;
            line.out += '\t';
            run.value.clear();
            if (chosen && line.reading.appendValue(run.value, *chosen))
                appendTsv(line.out, run.value);
            line.out += run.after;
            line.out += '\n';
        };
        reading.view.forEachChosen(options.fields[onlySeveral].path, reading.converter,
                                   [&line, &write](const ChosenValue& chosen) {
                                       line.any = true;
                                       write(&chosen.value);
                                       return true;
                                   });
        if (!line.any)
            write(nullptr);
    }

    // The messages of two files, paired by position (or by --key).
    void compareFiles(const std::string& a, const std::string& b, const std::string& shown)
    {
        if (options.key)
            return compareByKey(a, b, shown);
        Charsets otherCharsets(options.charset);
        MessageFile x(a, options.maxBytes, charsets);
        MessageFile y(b, options.maxBytes, otherCharsets);
        std::string problem;
        std::string prefix;
        for (;;) {
            const MessageFile::Step sx = next(x, problem);
            if (sx == MessageFile::Step::Bad) {
                bad(x.name() + ": " + problem);
                // The other side's message of that number is passed over too.
                if (next(y, problem) == MessageFile::Step::Bad)
                    bad(y.name() + ": " + problem);
                continue;
            }
            const MessageFile::Step sy = next(y, problem);
            if (sy == MessageFile::Step::Bad) {
                bad(y.name() + ": " + problem);
                continue;
            }
            if (sx == MessageFile::Step::End && sy == MessageFile::Step::End)
                return;
            const std::size_t number = sx == MessageFile::Step::Message ? x.number() : y.number();
            // Built in the storage of the last one's.
            prefix.assign(shown);
            prefix += " message ";
            appendNumber(prefix, number);
            if (sx == MessageFile::Step::End || sy == MessageFile::Step::End) {
                output.buffer() += prefix + ": only in " + (sx == MessageFile::Step::End ? "B" : "A")
                                   + "\n";
                ++differences;
                continue;
            }
            const auto text = [](const Reading& reading) {
                return [&reading](std::string_view bytes) { return reading.utf8(bytes); };
            };
            differences += compareMessages({x.reading().view, text(x.reading())},
                                           {y.reading().view, text(y.reading())}, options.ignored,
                                           prefix, output.buffer());
            if (!output.flushIfFull())
                return;
        }
    }

    // The messages of two files paired by the value at --key: the n-th of
    // a key in A with the n-th in B, B's held until A's come in turn; the
    // messages of a key on one side only are differences, A's in their
    // turn, then B's in theirs.
    void compareByKey(const std::string& a, const std::string& b, const std::string& shown)
    {
        Charsets otherCharsets(options.charset);
        std::deque<HeldMessage> held;
        std::map<std::string, std::deque<HeldMessage*>> waiting;
        hold(b, otherCharsets, held, waiting);
        MessageFile x(a, options.maxBytes, charsets);
        std::map<std::string, std::size_t> seen;
        std::string problem;
        for (MessageFile::Step step; (step = next(x, problem)) != MessageFile::Step::End;) {
            if (step == MessageFile::Step::Bad) {
                bad(x.name() + ": " + problem);
                continue;
            }
            const std::string key = keyOf(x.reading(), options.key->path);
            const std::string prefix = keyed(shown, key, ++seen[key]);
            std::deque<HeldMessage*>& others = waiting[key];
            if (others.empty()) {
                output.buffer() += prefix + ": only in A\n";
                ++differences;
                continue;
            }
            HeldMessage& other = *others.front();
            others.pop_front();
            other.paired = true;
            differences += compareMessages(compared(x.reading()), compared(other.reading),
                                           options.ignored, prefix, output.buffer());
            if (!output.flushIfFull())
                return;
        }
        for (const HeldMessage& other : held)
            if (!other.paired) {
                output.buffer() += keyed(shown, other.key, other.occurrence) + ": only in B\n";
                ++differences;
            }
    }

    // The messages of a file, each held with its key, and waiting for its
    // pair in its key's queue.
    void hold(const std::string& name, Charsets& sets, std::deque<HeldMessage>& held,
              std::map<std::string, std::deque<HeldMessage*>>& waiting)
    {
        MessageFile file(name, options.maxBytes, sets);
        std::map<std::string, std::size_t> seen;
        std::string problem;
        for (MessageFile::Step step; (step = next(file, problem)) != MessageFile::Step::End;) {
            if (step == MessageFile::Step::Bad) {
                bad(file.name() + ": " + problem);
                continue;
            }
            HeldMessage& message = held.emplace_back();
            message.bytes = file.reading().view.bytes();
            message.reading = {file.reading().view.over(message.bytes), file.reading().converter};
            message.key = keyOf(file.reading(), options.key->path);
            message.occurrence = ++seen[message.key];
            waiting[message.key].push_back(&message);
        }
    }

    // Where a difference of messages paired by key is: the file, the key
    // and its value, and which of that value it is when not the first.
    std::string keyed(const std::string& shown, const std::string& key,
                      std::size_t occurrence) const
    {
        std::string prefix = shown + " " + options.key->written + "=" + quotedValue(key);
        if (occurrence > 1)
            prefix += " #" + std::to_string(occurrence);
        return prefix;
    }

    static ComparedMessage compared(const Reading& reading)
    {
        return {reading.view, [&reading](std::string_view bytes) { return reading.utf8(bytes); }};
    }

    const InspectOptions& options;
    Console& console;
    BufferedOutput output;
    Charsets charsets;
    std::string value; // a field's, kept for its storage
    // A -f path chooses several values: the lines are made by fieldlines.
    const bool several =
        std::any_of(options.fields.begin(), options.fields.end(),
                    [](const InspectOptions::Field& f) { return !f.path.single(); });
    // The one -f path that chooses several values, when the others choose
    // one each; else the number of paths.
    const std::size_t onlySeveral = [this] {
        const auto several = [](const InspectOptions::Field& f) { return !f.path.single(); };
        const auto first = std::find_if(options.fields.begin(), options.fields.end(), several);
        return std::count_if(options.fields.begin(), options.fields.end(), several) == 1
                   ? std::size_t(first - options.fields.begin())
                   : options.fields.size();
    }();
    std::string fileColumn;
    MessageNumber numberColumn;
    // The columns of the paths of one value each, around the chosen one's.
    std::string before;
    std::string after;
    std::size_t matched = 0;
    std::size_t differences = 0;
    bool troubled = false;
};

} // namespace

int runInspect(const InspectOptions& options, Console& console)
{
    // The messages' reader may go (as with "| head"): that ends the run, and
    // fails nothing.
    console.readerMayGo();
    if (!options.warnings.empty()) {
        // Said before the run, ahead of what it prints (standard error is
        // buffered when it is no terminal).
        console.warn(options.warnings);
        std::string unsaid;
        (void)console.flush(unsaid);
    }
    InspectRun run(options, console);
    return options.diff ? run.compare() : run.inspect();
}
