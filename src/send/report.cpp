#include "report.h"

#include "timestamp.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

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
         for (std::size_t i = 0; i < r.options.expectations.size(); ++i)
             failedBy[jsonString(r.options.expectations[i].text()).toString()] =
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
    {"asked", [](const Run& r) { return numberOrNull(r.options.rate > 0, r.options.rate); }},
    {"reached", [](const Run& r) { return QJsonValue(r.facts.rateReached); }},
};

constexpr Key ConnectionKeys[] = {{"number", nullptr}, {"messages", nullptr}, {"replies", nullptr}};

QJsonValue connectionsOf(const Run& r)
{
    QJsonArray connections;
    for (const RunFacts::Connection& connection : r.facts.connections)
        connections.append(QJsonObject{{ConnectionKeys[0].name, connection.number},
                                       {ConnectionKeys[1].name, qint64(connection.messages)},
                                       {ConnectionKeys[2].name, qint64(connection.replies)}});
    return connections;
}

constexpr Key Keys[] = {
    {"program", [](const Run&) { return QJsonValue("obrantis-send"); }},
    {"version", [](const Run& r) { return jsonString(r.facts.version); }},
    {"options", [](const Run& r) { return QJsonValue(objectOf(OptionKeys, r)); }},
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
         return r.options.compareFolder.empty() ? QJsonValue(QJsonValue::Undefined)
                                                : QJsonValue(objectOf(CompareKeys, r));
     }},
    {"expect",
     [](const Run& r) {
         return r.options.expectations.empty() ? QJsonValue(QJsonValue::Undefined)
                                               : QJsonValue(objectOf(ExpectKeys, r));
     }},
    {"errors",
     [](const Run& r) {
         QJsonObject errors;
         if (!r.facts.trouble.empty())
             errors[jsonString(r.facts.trouble).toString()] = 1;
         return QJsonValue(errors);
     }},
    {"latency_ms", [](const Run& r) { return QJsonValue(objectOf(LatencyMsKeys, r)); }},
    {"rate", [](const Run& r) { return QJsonValue(objectOf(RateKeys, r)); }},
    {"connections", connectionsOf},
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
};

} // namespace

std::string reportJson(const RunFacts& facts, const Tally& tally)
{
    const Run run{facts, tally, *facts.options};
    return QJsonDocument(objectOf(Keys, run)).toJson(QJsonDocument::Indented).toStdString();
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
