#include "report.h"

#include <cerrno>
#include <cstring>

#include "timestamp.h"

#include <cstdio>
#include <ctime>

namespace {

// A JSON string: the bytes as Latin-1 characters, escaped where JSON asks.
std::string quoted(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(byte));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

std::string utcTime(std::chrono::system_clock::time_point when)
{
    return formatTime(when, true, "%Y-%m-%dT%H:%M:%S", "Z");
}

double millis(std::chrono::nanoseconds duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

std::string latencies(const LatencyHistogram& times)
{
    return "{\"median\": " + number(millis(times.percentile(0.5)))
           + ", \"p90\": " + number(millis(times.percentile(0.9)))
           + ", \"p99\": " + number(millis(times.percentile(0.99)))
           + ", \"p99_9\": " + number(millis(times.percentile(0.999)))
           + ", \"max\": " + number(millis(times.largest())) + "}";
}

} // namespace

std::string reportJson(const RunFacts& facts, const Tally& tally)
{
    const SendOptions& o = *facts.options;
    std::string files = "[";
    for (std::size_t i = 0; i < o.files.size(); ++i)
        files += (i ? ", " : "") + quoted(o.files[i]);
    files += "]";
    const char* shows[] = {"marks", "raw", "none"};

    std::string codes = "{";
    for (std::size_t i = 0; i < tally.codes().size(); ++i)
        codes += (i ? ", " : "") + quoted(tally.codes()[i].first) + ": "
                 + std::to_string(tally.codes()[i].second);
    codes += "}";
    std::string connections = "[";
    for (std::size_t i = 0; i < facts.connections.size(); ++i)
        connections += std::string(i ? ", " : "")
                       + "{\"number\": " + std::to_string(facts.connections[i].first)
                       + ", \"messages\": " + std::to_string(facts.connections[i].second) + "}";
    connections += "]";

    std::string json = "{\n";
    json += "  \"program\": \"obrantis-send\",\n";
    json += "  \"version\": " + quoted(facts.version) + ",\n";
    json += "  \"options\": {\"host\": " + quoted(o.host) + ", \"port\": " + std::to_string(o.port)
            + ", \"files\": " + files + ", \"raw\": " + (o.raw ? "true" : "false")
            + ", \"keep_bytes\": " + (o.keepBytes ? "true" : "false")
            + ", \"show\": " + quoted(shows[int(o.show)]) + ", \"repeat\": "
            + (o.repeatGiven || o.durationSeconds == 0 ? std::to_string(o.repeat) : "null")
            + ", \"connections\": " + std::to_string(o.connections)
            + ", \"rate\": " + (o.rate > 0 ? number(o.rate) : "null")
            + ", \"duration\": " + (o.durationSeconds > 0 ? number(o.durationSeconds) : "null")
            + ", \"unique_ids\": " + (o.uniqueIds ? "true" : "false") + ", \"timeout\": "
            + number(o.timeoutSeconds) + ", \"tls\": " + (o.tls.on ? "true" : "false") + "},\n";
    json += "  \"start\": " + quoted(utcTime(facts.started)) + ",\n";
    json += "  \"end\": " + quoted(utcTime(facts.ended)) + ",\n";
    json += "  \"elapsed_seconds\": " + number(std::chrono::duration<double>(facts.elapsed).count())
            + ",\n";
    json += "  \"exit_status\": " + std::to_string(facts.exitStatus) + ",\n";
    json += std::string("  \"interrupted\": ") + (facts.interrupted ? "true" : "false") + ",\n";
    json += "  \"messages_sent\": " + std::to_string(tally.sent()) + ",\n";
    json += "  \"replies\": " + std::to_string(tally.replies()) + ",\n";
    json += "  \"no_answer_asked\": " + std::to_string(tally.noAnswersAsked()) + ",\n";
    json += "  \"lost\": {\"close\": " + std::to_string(tally.lost(Tally::Lost::Close))
            + ", \"reset\": " + std::to_string(tally.lost(Tally::Lost::Reset))
            + ", \"timeout\": " + std::to_string(tally.lost(Tally::Lost::Timeout)) + "},\n";
    json += "  \"reconnections\": " + std::to_string(tally.reconnections()) + ",\n";
    json += "  \"replies_by_code\": " + codes + ",\n";
    json += "  \"not_accepted\": " + std::to_string(tally.refusals()) + ",\n";
    json += "  \"mismatches\": " + std::to_string(tally.mismatches()) + ",\n";
    if (!o.compareFolder.empty())
        json += "  \"compare\": {\"same\": " + std::to_string(tally.same())
                + ", \"different\": " + std::to_string(tally.different())
                + ", \"missing\": " + std::to_string(facts.missing)
                + ", \"extra\": " + std::to_string(tally.extra()) + "},\n";
    if (!o.expectations.empty()) {
        std::string failedBy;
        for (std::size_t i = 0; i < o.expectations.size(); ++i)
            failedBy += (i == 0 ? "" : ", ") + quoted(o.expectations[i].text()) + ": "
                        + std::to_string(tally.failedExpectation(i));
        json += "  \"expect\": {\"checked\": " + std::to_string(tally.expectChecked())
                + ", \"failed\": " + std::to_string(tally.expectFailed())
                + ", \"by_expectation\": {" + failedBy + "}},\n";
    }
    json += "  \"errors\": "
            + (facts.trouble.empty() ? std::string("{}") : "{" + quoted(facts.trouble) + ": 1}")
            + ",\n";
    json += "  \"latency_ms\": {\"from_due\": " + latencies(tally.fromDue())
            + ", \"from_sending\": " + latencies(tally.fromSending()) + "},\n";
    json += "  \"rate\": {\"asked\": " + (o.rate > 0 ? number(o.rate) : std::string("null"))
            + ", \"reached\": " + number(facts.rateReached) + "},\n";
    json += "  \"connections\": " + connections + "\n";
    json += "}\n";
    return json;
}

ReportFile::~ReportFile()
{
    if (file) {
        std::fclose(file);
        std::remove(part.c_str());
    }
}

bool ReportFile::open(const std::string& where, std::string& problem)
{
    path = where;
    const std::size_t slash = where.rfind('/');
    const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
    part = where.substr(0, name) + "." + where.substr(name) + ".part";
    file = std::fopen(part.c_str(), "wb");
    if (!file) {
        problem = "cannot write the report to " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool ReportFile::commit(const std::string& json, std::string& problem)
{
    // The reason is the one of the call that failed: writing, the close
    // that writes what was buffered, or the naming.
    int error = 0;
    if (std::fwrite(json.data(), 1, json.size(), file) != json.size())
        error = errno != 0 ? errno : EIO;
    if (std::fclose(file) != 0 && error == 0)
        error = errno;
    file = nullptr;
    if (error == 0 && std::rename(part.c_str(), path.c_str()) != 0)
        error = errno;
    if (error == 0)
        return true;
    std::remove(part.c_str());
    problem = "cannot write the report to " + path + ": " + std::strerror(error);
    return false;
}
