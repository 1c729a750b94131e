#include "outgoing.h"

#include "charset.h"
#include "escapes.h"
#include "message.h"
#include "mllp.h"

#include <algorithm>

namespace {

// The longest control ID (MSH-10) that HL7 v2.5 allows.
constexpr std::size_t ControlIdLength = 20;

Outgoing::Place placeOf(std::string_view field, std::string_view payload)
{
    return {std::size_t(field.data() - payload.data()), field.size()};
}

} // namespace

namespace {

// The message's bytes taken, and read.
void takeBytes(Outgoing& out, std::string message)
{
    out.inFrame = std::make_shared<const std::string>(WrapMllpFrame(message));
    std::string problem;
    out.view = MessageView::read(out.payload(), problem);
}

} // namespace

Outgoing prepareOutgoing(std::string message, bool stampable)
{
    Outgoing out;
    std::string problem;
    // A header that stops before MSH-10 gets its empty fields, once, when
    // each message is to have its own.
    const FieldPath control{"MSH", 1, 10};
    if (stampable && !MessageView::read(message, problem).value_or(MessageView()).at(control).present())
        (void)setValue(message, control, {}, problem); // a message with no header stays as it is
    takeBytes(out, std::move(message));
    if (!out.view)
        return out;
    const MessageView& view = *out.view;
    out.controlId = view.headerField(10);
    if (const std::string_view acceptAck = view.headerField(15); acceptAck == "NE")
        out.answerAsked = Outgoing::AnswerAsked::Never;
    else if (acceptAck == "ER")
        out.answerAsked = Outgoing::AnswerAsked::OnError;
    if (!stampable)
        return out;
    const Separators& marks = view.separators();
    for (const char mark : {'-', '.', '_'})
        if (marks.encoding.find(mark) == std::string::npos && mark != marks.field) {
            out.idMark = mark;
            break;
        }
    const MessageView::Segment& header = view.segments().front();
    out.time = placeOf(*view.field(header, 7), out.payload());
    out.control = placeOf(*view.field(header, 10), out.payload());
    out.stampable = true;
    return out;
}

std::string base36(std::uint64_t n)
{
    char digits[16];
    std::size_t size = 0;
    do {
        digits[size++] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[n % 36];
        n /= 36;
    } while (n > 0);
    std::string out;
    while (size > 0)
        out += digits[--size];
    return out;
}

std::string uniqueControlId(const Outgoing& message, std::int64_t number)
{
    const std::string digits = base36(std::uint64_t(number));
    std::string id;
    const std::string_view original = message.controlId;
    if (!original.empty()) {
        const std::size_t suffix = digits.size() + (message.idMark ? 1 : 0);
        id = original.substr(0, ControlIdLength - std::min(ControlIdLength, suffix));
        if (message.idMark)
            id += message.idMark;
    }
    return id + digits;
}

void composeOutgoing(const Outgoing& message, bool raw, std::string_view time,
                     std::string_view controlId, std::string& wire)
{
    wire.clear();
    if (!raw)
        wire += MllpFrameStart;
    const std::string_view payload = message.payload();
    if (message.stampable && !time.empty()) {
        // MSH-7 stands before MSH-10.
        wire.append(payload.substr(0, message.time.at));
        wire.append(time);
        const std::size_t afterTime = message.time.at + message.time.size;
        wire.append(payload.substr(afterTime, message.control.at - afterTime));
        wire.append(controlId);
        wire.append(payload.substr(message.control.at + message.control.size));
    } else {
        wire.append(payload);
    }
    if (!raw)
        wire += MllpFrameEnd;
}

const TemplateNames& sendNames()
{
    static const TemplateNames names{{"seq", "now", "control", "uuid", "random:", "data:"}, false};
    return names;
}

namespace {

// The columns of data the template takes, written in its set once, before
// the run: each message then copies them as they stand.
void writeDataInSet(Outgoing& message, const MessageTemplate& pattern, const CsvTable& data)
{
    std::string problem;
    const std::optional<Utf8Converter> set = Utf8Converter::open(pattern.textCharset(), problem);
    if (set && set->identity())
        return;
    const auto pastAscii = [&](std::size_t column) {
        return std::any_of(data.rows.begin(), data.rows.end(),
                           [&](const auto& row) { return !allAscii(row[column]); });
    };
    std::vector<std::size_t> columns;
    for (const int column : message.dataColumns)
        if (column >= 0 && pastAscii(std::size_t(column))
            && std::find(columns.begin(), columns.end(), std::size_t(column)) == columns.end())
            columns.push_back(std::size_t(column));
    if (columns.empty())
        return;
    auto converted = std::make_shared<CsvTable>(data);
    for (std::size_t row = 0; row < converted->rows.size(); ++row)
        for (const std::size_t column : columns) {
            std::string& value = converted->rows[row][column];
            bool lost = false;
            value = inCharset(value, set ? &*set : nullptr, lost);
            if (lost && message.dataLost.empty())
                message.dataLost = "row " + std::to_string(row + 1) + " of --data, column "
                                   + data.columns[column] + ", holds a character that "
                                   + pattern.textCharset() + " cannot hold: it goes as '?'";
        }
    message.dataInSet = std::move(converted);
}

} // namespace

bool prepareTemplate(Outgoing& message, const CsvTable* data, std::string& problem)
{
    std::optional<MessageTemplate> made = MessageTemplate::parse(message.payload(), sendNames(), problem);
    if (!made)
        return false;
    for (const TemplateSlot& slot : made->placeholders()) {
        int column = -1;
        if (slot.name == "random") {
            const std::string& n = slot.argument;
            if (n.empty() || n.size() > 2
                || !std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; })
                || std::stoi(n) < 1 || std::stoi(n) > 64) {
                problem = "${random:" + n + "}: the digits, from 1 to 64";
                return false;
            }
        } else if (slot.name == "data") {
            if (!data) {
                problem = "${data:" + slot.argument + "} needs --data FILE.csv";
                return false;
            }
            const std::optional<std::size_t> found = data->column(slot.argument);
            if (!found) {
                problem = "${data:" + slot.argument + "}: --data has no column '" + slot.argument
                          + "'";
                return false;
            }
            column = int(*found);
        }
        message.dataColumns.push_back(column);
    }
    if (data)
        writeDataInSet(message, *made, *data);
    message.pattern = std::make_shared<const MessageTemplate>(std::move(*made));
    return true;
}

TemplateFiller::TemplateFiller(std::string runMark)
    : runMark(std::move(runMark))
    , random(std::random_device{}())
{
}

void TemplateFiller::fill(const Outgoing& message, std::int64_t seq, const CsvTable* data,
                          bool raw, std::string& wire)
{
    static constexpr char hex[] = "0123456789abcdef";
    const MessageTemplate& pattern = *message.pattern;
    const Separators& marks = pattern.separators();
    wire.clear();
    if (!raw)
        wire += MllpFrameStart;
    std::size_t slot = 0;
    pattern.fill(wire, [&](std::string& out, const TemplateSlot& value) {
        const int column = message.dataColumns[slot++];
        if (value.name == "seq") {
            out += std::to_string(seq);
        } else if (value.name == "now") {
            clock.appendNow(out);
        } else if (value.name == "control") {
            out += runMark;
            out += base36(std::uint64_t(seq)); // short enough to need no allocation
        } else if (value.name == "uuid") {
            // Version 4: random but for the version and variant bits.
            std::uint64_t high = random();
            std::uint64_t low = random();
            high = (high & ~0xF000ull) | 0x4000ull;
            low = (low & ~(3ull << 62)) | (2ull << 62);
            for (int i = 0; i < 32; ++i) {
                if (i == 8 || i == 12 || i == 16 || i == 20)
                    out += '-';
                const std::uint64_t word = i < 16 ? high : low;
                out += hex[(word >> (60 - 4 * (i % 16))) & 15];
            }
        } else if (value.name == "random") {
            const int digits = std::stoi(value.argument);
            for (int i = 0; i < digits; ++i)
                out += char('0' + random() % 10);
        } else if (column >= 0 && data) {
            const CsvTable& values = message.dataInSet ? *message.dataInSet : *data;
            const std::size_t rows = values.rows.size();
            const std::size_t row = std::size_t(seq - 1) % rows;
            appendEscaped(out, values.rows[row][std::size_t(column)], marks);
        }
    });
    if (!raw)
        wire += MllpFrameEnd;
}
