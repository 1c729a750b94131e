#include "report.h"

#include "timestamp.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <span>

namespace {

// What a key's row writes from.
struct Run {
    const RunFacts& facts;
    const Tally& tally;
    const SendOptions& options;
};

// A key of the report and how its value is written; undefined leaves the
// key out (compare and expect, where not asked for).
struct Key {
    const char* name;
    QJsonValue (*value)(const Run&);
};

QJsonValue jsonString(std::string_view bytes)
{
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

QJsonValue utcTime(std::chrono::system_clock::time_point when)
{
    return jsonString(formatTime(when, true, "%Y-%m-%dT%H:%M:%S", "Z"));
}

// The same to the microsecond, for the times that runs are added up by;
// null for none.
QJsonValue utcMicroTime(std::optional<RunFacts::WallTime> when)
{
    if (!when)
        return QJsonValue();
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(when->time_since_epoch()).count();
    std::string text = formatTime(*when, true, "%Y-%m-%dT%H:%M:%S", "");
    text += char('0' + micros / 100 % 10);
    text += char('0' + micros / 10 % 10);
    text += char('0' + micros % 10);
    return jsonString(text + "Z");
}

double millis(std::chrono::nanoseconds duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// A number, or null for one not given.
QJsonValue numberOrNull(bool isGiven, double value)
{
    return isGiven ? QJsonValue(value) : QJsonValue();
}

QJsonObject objectOf(std::span<const Key> keys, const Run& run)
{
    QJsonObject object;
    for (const Key& key : keys)
        if (const QJsonValue value = key.value(run); !value.isUndefined())
            object[key.name] = value;
    return object;
}

constexpr Key OptionKeys[] = {
    {"host", [](const Run& r) { return jsonString(r.options.host); }},
    {"port", [](const Run& r) { return QJsonValue(r.options.port); }},
    {"files",
     [](const Run& r) {
         QJsonArray files;
         for (const std::string& file : r.options.files)
             files.append(jsonString(file));
         return QJsonValue(files);
     }},
    {"raw", [](const Run& r) { return QJsonValue(r.options.raw); }},
    {"keep_bytes", [](const Run& r) { return QJsonValue(r.options.keepBytes); }},
    {"show",
     [](const Run& r) {
         static const char* const shows[] = {"marks", "raw", "none"};
         return QJsonValue(shows[int(r.options.show)]);
     }},
    {"repeat",
     [](const Run& r) {
         // Null when the duration decides.
         const SendOptions& o = r.options;
         return numberOrNull(o.repeatGiven || o.durationSeconds == 0, double(o.repeat));
     }},
    {"connections", [](const Run& r) { return QJsonValue(r.options.connections); }},
    {"rate", [](const Run& r) { return numberOrNull(r.options.rate > 0, r.options.rate); }},
    {"duration",
     [](const Run& r) { return numberOrNull(r.options.durationSeconds > 0, r.options.durationSeconds); }},
    {"unique_ids", [](const Run& r) { return QJsonValue(r.options.uniqueIds); }},
    {"seq_start", [](const Run& r) { return QJsonValue(qint64(r.options.seqStart)); }},
    {"timeout", [](const Run& r) { return QJsonValue(r.options.timeoutSeconds); }},
    {"tls", [](const Run& r) { return QJsonValue(r.options.tls.on); }},
    {"accept",
     [](const Run& r) {
         // Null when AA and CA count, as always.
         QJsonArray codes;
         for (const std::string& code : r.options.accepted)
             codes.append(jsonString(code));
         return codes.isEmpty() ? QJsonValue() : QJsonValue(codes);
     }},
};

constexpr Key LostKeys[] = {
    {"close", [](const Run& r) { return QJsonValue(qint64(r.tally.lost(Tally::Lost::Close))); }},
    {"reset", [](const Run& r) { return QJsonValue(qint64(r.tally.lost(Tally::Lost::Reset))); }},
    {"timeout",
     [](const Run& r) { return QJsonValue(qint64(r.tally.lost(Tally::Lost::Timeout))); }},
};

constexpr Key CompareKeys[] = {
    {"same", [](const Run& r) { return QJsonValue(qint64(r.tally.same())); }},
    {"different", [](const Run& r) { return QJsonValue(qint64(r.tally.different())); }},
    {"missing", [](const Run& r) { return QJsonValue(qint64(r.facts.missing)); }},
    {"extra", [](const Run& r) { return QJsonValue(qint64(r.tally.extra())); }},
};

constexpr Key ExpectKeys[] = {
    {"checked", [](const Run& r) { return QJsonValue(qint64(r.tally.expectChecked())); }},
    {"failed", [](const Run& r) { return QJsonValue(qint64(r.tally.expectFailed())); }},
    {"by_expectation",
     [](const Run& r) {
         QJsonObject failedBy;
         for (std::size_t i = 0; i < r.facts.expectations.size(); ++i)
             failedBy[jsonString(r.facts.expectations[i]).toString()] =
                 qint64(r.tally.failedExpectation(i));
         return QJsonValue(failedBy);
     }},
};

// A histogram's percentiles, for the rows below.
template <const LatencyHistogram& (Tally::*Times)() const> constexpr Key LatencyKeys[] = {
    {"median", [](const Run& r) { return QJsonValue(millis((r.tally.*Times)().percentile(0.5))); }},
    {"p90", [](const Run& r) { return QJsonValue(millis((r.tally.*Times)().percentile(0.9))); }},
    {"p99", [](const Run& r) { return QJsonValue(millis((r.tally.*Times)().percentile(0.99))); }},
    {"p99_9",
     [](const Run& r) { return QJsonValue(millis((r.tally.*Times)().percentile(0.999))); }},
    {"max", [](const Run& r) { return QJsonValue(millis((r.tally.*Times)().largest())); }},
};

constexpr Key LatencyMsKeys[] = {
    {"from_due", [](const Run& r) { return QJsonValue(objectOf(LatencyKeys<&Tally::fromDue>, r)); }},
    {"from_sending",
     [](const Run& r) { return QJsonValue(objectOf(LatencyKeys<&Tally::fromSending>, r)); }},
};

constexpr Key RateKeys[] = {
    {"asked", [](const Run& r) { return numberOrNull(r.facts.rateAsked > 0, r.facts.rateAsked); }},
    {"reached", [](const Run& r) { return QJsonValue(r.facts.rateReached); }},
};

constexpr Key ConnectionKeys[] = {
    {"run", nullptr}, {"number", nullptr}, {"messages", nullptr}, {"replies", nullptr}};

QJsonValue connectionsOf(const Run& r)
{
    QJsonArray connections;
    for (const RunFacts::Connection& connection : r.facts.connections)
        connections.append(QJsonObject{{ConnectionKeys[0].name, connection.run},
                                       {ConnectionKeys[1].name, connection.number},
                                       {ConnectionKeys[2].name, qint64(connection.messages)},
                                       {ConnectionKeys[3].name, qint64(connection.replies)}});
    return connections;
}

constexpr Key RunKeys[] = {
    {"first_sent", nullptr}, {"last_done", nullptr}, {"rate_asked", nullptr}};

QJsonValue runsOf(const Run& r)
{
    QJsonArray runs;
    for (const RunFacts::Span& span : r.facts.runs)
        runs.append(
            QJsonObject{{RunKeys[0].name, utcMicroTime(span.firstSent)},
                        {RunKeys[1].name, utcMicroTime(span.lastDone)},
                        {RunKeys[2].name, numberOrNull(span.rateAsked > 0, span.rateAsked)}});
    return runs;
}

// What defines a histogram's buckets (histogram.h): a report's histograms
// add to another's only with the same. Each number is exact in a double,
// so that a report passed through a tool that reads numbers so (jq 1.6)
// still merges: the highest value tracked (2^63 - 1) is not, and is the
// top of the last bucket.
constexpr Key LayoutKeys[] = {
    {"unit", [](const Run&) { return QJsonValue("ns"); }},
    {"lowest", [](const Run&) { return QJsonValue(0); }},
    {"sub_buckets", [](const Run&) { return QJsonValue(qint64(LatencyHistogram::SubBuckets)); }},
    {"bucket_count",
     [](const Run&) { return QJsonValue(qint64(LatencyHistogram::bucketCount())); }},
};

// A histogram: its count, smallest and largest value (in nanoseconds, 0
// without values), and each bucket that holds any as [its lowest value,
// its count], from the lowest.
template <const LatencyHistogram& (Tally::*Times)() const> constexpr Key HistogramKeys[] = {
    {"count", [](const Run& r) { return QJsonValue(qint64((r.tally.*Times)().count())); }},
    {"min", [](const Run& r) { return QJsonValue(qint64((r.tally.*Times)().smallest().count())); }},
    {"max", [](const Run& r) { return QJsonValue(qint64((r.tally.*Times)().largest().count())); }},
    {"buckets",
     [](const Run& r) {
         QJsonArray buckets;
         for (const LatencyHistogram::Bucket& bucket : (r.tally.*Times)().buckets())
             buckets.append(QJsonArray{qint64(bucket.lowest), qint64(bucket.count)});
         return QJsonValue(buckets);
     }},
};

constexpr Key HistogramsKeys[] = {
    {"layout", [](const Run& r) { return QJsonValue(objectOf(LayoutKeys, r)); }},
    {"from_due",
     [](const Run& r) { return QJsonValue(objectOf(HistogramKeys<&Tally::fromDue>, r)); }},
    {"from_sending",
     [](const Run& r) { return QJsonValue(objectOf(HistogramKeys<&Tally::fromSending>, r)); }},
};

constexpr Key Keys[] = {
    {"program", [](const Run&) { return QJsonValue("obrantis-send"); }},
    {"format", [](const Run&) { return QJsonValue("obrantis-send report"); }},
    {"format_version", [](const Run&) { return QJsonValue(ReportFormatVersion); }},
    {"version", [](const Run& r) { return jsonString(r.facts.version); }},
    {"options",
     [](const Run& r) {
         return r.facts.options ? QJsonValue(objectOf(OptionKeys, r)) : QJsonValue();
     }},
    {"start", [](const Run& r) { return utcTime(r.facts.started); }},
    {"end", [](const Run& r) { return utcTime(r.facts.ended); }},
    {"elapsed_seconds",
     [](const Run& r) { return QJsonValue(std::chrono::duration<double>(r.facts.elapsed).count()); }},
    {"exit_status", [](const Run& r) { return QJsonValue(r.facts.exitStatus); }},
    {"interrupted", [](const Run& r) { return QJsonValue(r.facts.interrupted); }},
    {"messages_sent", [](const Run& r) { return QJsonValue(qint64(r.tally.sent())); }},
    {"replies", [](const Run& r) { return QJsonValue(qint64(r.tally.replies())); }},
    {"no_answer_asked", [](const Run& r) { return QJsonValue(qint64(r.tally.noAnswersAsked())); }},
    {"lost", [](const Run& r) { return QJsonValue(objectOf(LostKeys, r)); }},
    {"reconnections", [](const Run& r) { return QJsonValue(qint64(r.tally.reconnections())); }},
    {"replies_by_code",
     [](const Run& r) {
         QJsonObject codes;
         for (const auto& [code, count] : r.tally.codes())
             codes[jsonString(code).toString()] = qint64(count);
         return QJsonValue(codes);
     }},
    {"not_accepted", [](const Run& r) { return QJsonValue(qint64(r.tally.refusals())); }},
    {"mismatches", [](const Run& r) { return QJsonValue(qint64(r.tally.mismatches())); }},
    {"replies_too_many",
     [](const Run& r) { return QJsonValue(qint64(r.tally.repliesTooMany())); }},
    {"compare",
     [](const Run& r) {
         return r.facts.compared ? QJsonValue(objectOf(CompareKeys, r))
                                 : QJsonValue(QJsonValue::Undefined);
     }},
    {"expect",
     [](const Run& r) {
         return r.facts.expectations.empty() ? QJsonValue(QJsonValue::Undefined)
                                             : QJsonValue(objectOf(ExpectKeys, r));
     }},
    {"errors",
     [](const Run& r) {
         QJsonObject errors;
         for (const auto& [kind, count] : r.facts.errors)
             errors[jsonString(kind).toString()] = qint64(count);
         return QJsonValue(errors);
     }},
    {"latency_ms", [](const Run& r) { return QJsonValue(objectOf(LatencyMsKeys, r)); }},
    {"rate", [](const Run& r) { return QJsonValue(objectOf(RateKeys, r)); }},
    {"connections", connectionsOf},
    {"runs", runsOf},
    {"histograms", [](const Run& r) { return QJsonValue(objectOf(HistogramsKeys, r)); }},
};

// The nested tables, by the key that holds them.
struct Nested {
    const char* parent;
    std::span<const Key> keys;
};
const Nested NestedKeys[] = {
    {"options", OptionKeys},
    {"lost", LostKeys},
    {"compare", CompareKeys},
    {"expect", ExpectKeys},
    {"latency_ms", LatencyMsKeys},
    {"latency_ms.from_due", LatencyKeys<&Tally::fromDue>},
    {"rate", RateKeys},
    {"connections", ConnectionKeys},
    {"runs", RunKeys},
    {"histograms", HistogramsKeys},
    {"histograms.layout", LayoutKeys},
    {"histograms.from_due", HistogramKeys<&Tally::fromDue>},
};

} // namespace

namespace {

// Digits alone, and a comma after them where comma: a line of a pair.
bool isCount(const QByteArray& text, bool comma)
{
    const qsizetype digits = text.size() - (comma ? 1 : 0);
    return digits > 0 && (!comma || text.endsWith(','))
           && std::all_of(text.begin(), text.begin() + digits,
                          [](char c) { return c >= '0' && c <= '9'; });
}

// Qt's indented JSON with a histogram's buckets, [lowest, count], a line
// each, where Qt gives each number a line: the same JSON in a third of the
// size. No string holds a line break, so that a line of "[" alone opens an
// array.
std::string bucketsALine(const QByteArray& indented)
{
    const QList<QByteArray> lines = indented.split('\n');
    std::string out;
    out.reserve(std::size_t(indented.size()));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += '\n';
        if (lines[i].trimmed() == "[" && i + 3 < lines.size()
            && isCount(lines[i + 1].trimmed(), true) && isCount(lines[i + 2].trimmed(), false)
            && lines[i + 3].trimmed().startsWith(']')) {
            out += (lines[i] + lines[i + 1].trimmed() + " " + lines[i + 2].trimmed()
                    + lines[i + 3].trimmed())
                       .toStdString();
            i += 3;
            continue;
        }
        out += lines[i].toStdString();
    }
    return out;
}

// What the options key reads of a merge of reports, which has none.
const SendOptions NoOptions;

} // namespace

std::string reportJson(const RunFacts& facts, const Tally& tally)
{
    const Run run{facts, tally, facts.options ? *facts.options : NoOptions};
    return bucketsALine(QJsonDocument(objectOf(Keys, run)).toJson(QJsonDocument::Indented));
}

std::vector<std::string> reportKeys()
{
    std::vector<std::string> names;
    for (const Key& key : Keys)
        names.emplace_back(key.name);
    for (const Nested& nested : NestedKeys)
        for (const Key& key : nested.keys)
            names.push_back(std::string(nested.parent) + "." + key.name);
    return names;
}

// --- Reading a report back ----------------------------------------------

namespace {

using WallTime = RunFacts::WallTime;

// A whole number of the text, all of it; nothing for another text.
std::optional<int> digitsOf(std::string_view text)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()
        || text.front() == '-')
        return std::nullopt;
    return value;
}

// A time as the report writes it: 2026-12-15T13:01:12.979Z, the fraction
// of up to nine digits, from 1970 to 2199 (the clock's nanoseconds hold
// up to 2262); nothing for another text.
std::optional<WallTime> utcTimeOf(std::string_view text)
{
    using namespace std::chrono;
    if (text.size() < 20 || text.substr(4, 1) != "-" || text.substr(7, 1) != "-"
        || text.substr(10, 1) != "T" || text.substr(13, 1) != ":" || text.substr(16, 1) != ":"
        || text.back() != 'Z')
        return std::nullopt;
    int parts[6] = {};
    const std::size_t at[] = {0, 5, 8, 11, 14, 17};
    for (int i = 0; i < 6; ++i) {
        const std::optional<int> part = digitsOf(text.substr(at[i], i == 0 ? 4 : 2));
        if (!part)
            return std::nullopt;
        parts[i] = *part;
    }
    nanoseconds fraction{0};
    if (text.size() > 20) {
        const std::string_view digits = text.substr(20, text.size() - 21);
        if (text[19] != '.' || digits.size() > 9 || !digitsOf(digits))
            return std::nullopt;
        std::int64_t scaled = *digitsOf(digits);
        for (std::size_t i = digits.size(); i < 9; ++i)
            scaled *= 10;
        fraction = nanoseconds(scaled);
    } else if (text.size() != 20) {
        return std::nullopt;
    }
    const year_month_day date{year(parts[0]), month(unsigned(parts[1])), day(unsigned(parts[2]))};
    if (!date.ok() || parts[0] < 1970 || parts[0] > 2199 || parts[3] > 23 || parts[4] > 59
        || parts[5] > 60)
        return std::nullopt;
    return time_point_cast<system_clock::duration>(sys_days(date) + hours(parts[3])
                                                   + minutes(parts[4]) + seconds(parts[5])
                                                   + fraction);
}

// Reads a report's values by their paths ("lost.close"), keeping the first
// that is missing or wrong in problem; each read after it gives nothing
// that counts.
class Reader {
public:
    static constexpr qint64 MostCounted = qint64(1) << 53;

    std::string problem;

    void wrong(const std::string& path, const std::string& what)
    {
        if (problem.empty())
            problem = "'" + path + "' " + what;
    }
    // The value the path's last part names in object.
    QJsonValue at(const QJsonObject& object, const std::string& path)
    {
        const QJsonValue value = object[QString::fromStdString(path.substr(path.rfind('.') + 1))];
        if (value.isUndefined())
            wrong(path, "is missing");
        return value;
    }
    // A count, up to 2^53 (what JSON's numbers hold exactly): sums of a
    // thousand such reports still fit.
    std::int64_t count(const QJsonValue& value, const std::string& path)
    {
        const qint64 n = value.toInteger(-1);
        if (!value.isUndefined() && (n < 0 || n > MostCounted))
            wrong(path, "is not a count (a whole number from 0 to 2^53)");
        return std::clamp<qint64>(n, 0, MostCounted);
    }
    std::int64_t count(const QJsonObject& object, const std::string& path)
    {
        return count(at(object, path), path);
    }
    QJsonObject object(const QJsonObject& object, const std::string& path)
    {
        const QJsonValue value = at(object, path);
        if (!value.isUndefined() && !value.isObject())
            wrong(path, "is not an object");
        return value.toObject();
    }
    QJsonArray array(const QJsonObject& object, const std::string& path)
    {
        const QJsonValue value = at(object, path);
        if (!value.isUndefined() && !value.isArray())
            wrong(path, "is not a list");
        return value.toArray();
    }
    bool flag(const QJsonObject& object, const std::string& path)
    {
        const QJsonValue value = at(object, path);
        if (!value.isUndefined() && !value.isBool())
            wrong(path, "is not true or false");
        return value.toBool();
    }
    // A time, or null where nullable.
    std::optional<WallTime> time(const QJsonValue& value, const std::string& path, bool nullable)
    {
        if (nullable && value.isNull())
            return std::nullopt;
        const std::optional<WallTime> when = utcTimeOf(value.toString().toStdString());
        if (!when && !value.isUndefined())
            wrong(path, "is not a time in UTC (2026-12-15T13:01:12.979Z)");
        return when;
    }
    // Messages a second above 0, or null for none (0).
    double rate(const QJsonValue& value, const std::string& path)
    {
        if (value.isNull())
            return 0;
        if (!value.isDouble() || !(value.toDouble() > 0) || !std::isfinite(value.toDouble()))
            wrong(path, "is not a rate above 0, nor null");
        return value.toDouble();
    }
};

// Why the report is not one of this program's format; empty when it is.
std::string formatProblem(const QJsonObject& report)
{
    const QJsonValue program = report["program"];
    if (program != QJsonValue("obrantis-send"))
        return program.isString() ? "a report of " + program.toString().toStdString()
                                        + ", not of obrantis-send"
                                  : "not a report of obrantis-send: it names no program";
    const QJsonValue format = report["format"];
    if (format.isUndefined())
        return "a report of an obrantis-send before format versions: it holds no histograms "
               "to add";
    if (format != QJsonValue("obrantis-send report"))
        return "a report of another format (" + format.toString().toStdString() + ")";
    const qint64 version = report["format_version"].toInteger(0);
    if (version > ReportFormatVersion)
        return "format version " + std::to_string(version) + ", newer than the "
               + std::to_string(ReportFormatVersion) + " this obrantis-send reads";
    if (version < 1)
        return "'format_version' is not a version (a whole number from 1)";
    if (version < ReportFormatVersion)
        return "format version " + std::to_string(version) + ", older than the "
               + std::to_string(ReportFormatVersion)
               + " this obrantis-send reads: its histograms' layout is written otherwise";
    return {};
}

} // namespace

// The tally's books from a report's counts: the one reader of its private
// counts beside the tally itself.
struct ReportBooks {
    static void readCounts(Reader& r, const QJsonObject& report, RunFacts& facts, Tally& tally);
    static void readTimes(Reader& r, const QJsonObject& report, const QJsonObject& layout,
                          Tally& tally);
    static void checkCounts(Reader& r, const Tally& tally);
};

void ReportBooks::readCounts(Reader& r, const QJsonObject& report, RunFacts& facts, Tally& tally)
{
    tally.sentCount = r.count(report, "messages_sent");
    tally.replyCount = r.count(report, "replies");
    tally.unaskedCount = r.count(report, "no_answer_asked");
    tally.refusedCount = r.count(report, "not_accepted");
    tally.mismatchCount = r.count(report, "mismatches");
    tally.tooManyCount = r.count(report, "replies_too_many");
    tally.reconnectCount = r.count(report, "reconnections");
    const QJsonObject lost = r.object(report, "lost");
    for (int kind = 0; kind < 3; ++kind)
        tally.lostCounts[kind] = r.count(lost, std::string("lost.") + LostKeys[kind].name);
    const QJsonObject codes = r.object(report, "replies_by_code");
    for (auto code = codes.begin(); code != codes.end(); ++code)
        tally.byCode.emplace_back(
            code.key().toStdString(),
            r.count(code.value(), "replies_by_code." + code.key().toStdString()));
    if (report.contains("compare")) {
        const QJsonObject compare = r.object(report, "compare");
        facts.compared = true;
        tally.sameCount = r.count(compare, "compare.same");
        tally.differentCount = r.count(compare, "compare.different");
        tally.extraCount = r.count(compare, "compare.extra");
        facts.missing = r.count(compare, "compare.missing");
    }
    if (report.contains("expect")) {
        const QJsonObject expect = r.object(report, "expect");
        tally.checkedCount = r.count(expect, "expect.checked");
        tally.failedCount = r.count(expect, "expect.failed");
        const QJsonObject failedBy = r.object(expect, "expect.by_expectation");
        for (auto each = failedBy.begin(); each != failedBy.end(); ++each) {
            const std::string text = each.key().toStdString();
            auto& known = facts.expectations;
            const auto i =
                std::size_t(std::find(known.begin(), known.end(), text) - known.begin());
            if (i == known.size())
                known.push_back(text);
            if (i >= Tally::MostExpectations)
                return r.wrong("expect.by_expectation",
                               "makes more --expect conditions than "
                                   + std::to_string(Tally::MostExpectations)
                                   + " among the reports");
            tally.failedBy[i] = r.count(each.value(), "expect.by_expectation." + text);
        }
    }
    const QJsonObject errors = r.object(report, "errors");
    for (auto error = errors.begin(); error != errors.end(); ++error)
        facts.errors.emplace_back(error.key().toStdString(),
                                  r.count(error.value(), "errors." + error.key().toStdString()));
    checkCounts(r, tally);
}

// Counts that a run cannot have made: a merge would add them up as if it
// had.
void ReportBooks::checkCounts(Reader& r, const Tally& tally)
{
    std::int64_t byCode = 0;
    for (const auto& [code, count] : tally.byCode)
        byCode = std::min<std::int64_t>(byCode + count, Reader::MostCounted + 1);
    if (!r.problem.empty())
        return;
    if (byCode != tally.replyCount)
        return r.wrong("replies_by_code", "counts " + std::to_string(byCode)
                                              + " replies, and 'replies' "
                                              + std::to_string(tally.replyCount));
    if (tally.replyCount > tally.sentCount)
        r.wrong("replies", "counts " + std::to_string(tally.replyCount) + " replies to the "
                               + std::to_string(tally.sentCount) + " of 'messages_sent'");
}

void ReportBooks::readTimes(Reader& r, const QJsonObject& report, const QJsonObject& layout,
                            Tally& tally)
{
    const QJsonObject histograms = r.object(report, "histograms");
    const QJsonObject theirs = r.object(histograms, "histograms.layout");
    if (r.problem.empty() && theirs != layout)
        return r.wrong("histograms.layout",
                       QJsonDocument(theirs).toJson(QJsonDocument::Compact).toStdString()
                           + " is not this obrantis-send's "
                           + QJsonDocument(layout).toJson(QJsonDocument::Compact).toStdString()
                           + ": the buckets do not add up");
    for (LatencyHistogram* times : {&tally.dueTimes, &tally.sendTimes}) {
        const std::string path = times == &tally.dueTimes ? "histograms.from_due"
                                                          : "histograms.from_sending";
        const QJsonObject histogram = r.object(histograms, path);
        const std::int64_t count = r.count(histogram, path + ".count");
        const std::int64_t smallest = r.count(histogram, path + ".min");
        const std::int64_t largest = r.count(histogram, path + ".max");
        std::vector<LatencyHistogram::Bucket> buckets;
        for (const QJsonValue bucket : r.array(histogram, path + ".buckets")) {
            const QJsonArray pair = bucket.toArray();
            if (pair.size() != 2)
                return r.wrong(path + ".buckets", "holds another thing than [lowest, count]");
            buckets.push_back({std::uint64_t(r.count(pair[0], path + ".buckets")),
                               r.count(pair[1], path + ".buckets")});
        }
        if (!r.problem.empty())
            return;
        std::string problem;
        std::optional<LatencyHistogram> read = LatencyHistogram::fromBuckets(
            buckets, std::uint64_t(smallest), std::uint64_t(largest), problem);
        if (!read)
            return r.wrong(path, "has buckets of another layout: " + problem);
        if (read->count() != count)
            return r.wrong(path, "has " + std::to_string(read->count())
                                     + " values in its buckets, and a count of "
                                     + std::to_string(count));
        *times = *read;
    }
}

bool readReport(std::string_view json, RunFacts& facts, Tally& tally, std::string& problem)
{
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(json.data(), qsizetype(json.size())), &error);
    if (error.error != QJsonParseError::NoError) {
        problem = "not whole JSON (cut short?): " + error.errorString().toStdString()
                  + " at byte " + std::to_string(error.offset);
        return false;
    }
    if (!document.isObject()) {
        problem = "not a report: its JSON is no object";
        return false;
    }
    const QJsonObject report = document.object();
    if (problem = formatProblem(report); !problem.empty())
        return false;
    Reader r;
    const Run run{facts, tally, NoOptions};
    ReportBooks::readCounts(r, report, facts, tally);
    ReportBooks::readTimes(r, report, objectOf(LayoutKeys, run), tally);
    facts.interrupted = r.flag(report, "interrupted");
    facts.started = r.time(r.at(report, "start"), "start", false).value_or(WallTime());
    facts.ended = r.time(r.at(report, "end"), "end", false).value_or(WallTime());
    for (const QJsonValue each : r.array(report, "runs")) {
        const QJsonObject span = each.toObject();
        const RunFacts::Span read{
            r.time(r.at(span, "runs.first_sent"), "runs.first_sent", true),
            r.time(r.at(span, "runs.last_done"), "runs.last_done", true),
            r.rate(r.at(span, "runs.rate_asked"), "runs.rate_asked")};
        if (read.firstSent.has_value() != read.lastDone.has_value()
            || (read.firstSent && *read.lastDone < *read.firstSent))
            r.wrong("runs.last_done", "is not a time from first_sent on");
        facts.runs.push_back(read);
    }
    if (r.problem.empty() && facts.runs.empty())
        r.wrong("runs", "is empty: a report holds one run at least");
    for (const QJsonValue each : r.array(report, "connections")) {
        const QJsonObject connection = each.toObject();
        const std::int64_t run = r.count(connection, "connections.run");
        if (run < 1 || std::size_t(run) > facts.runs.size())
            r.wrong("connections.run", "is not the number of one of its 'runs' (from 1)");
        facts.connections.push_back({int(r.count(connection, "connections.number")),
                                     r.count(connection, "connections.messages"),
                                     r.count(connection, "connections.replies"), int(run)});
    }
    problem = r.problem;
    return problem.empty();
}
