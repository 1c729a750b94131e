#include "validation.h"

#include "parts.h"

#include <charconv>

// A batch file's counts, fed its envelope segments and its messages in
// order (validation.h): BTS-1 against the messages since the batch's
// header, FTS-1 against the batches since the file's.

namespace {

Finding made(FindingPlace place, Finding::Severity severity, int code, std::string text)
{
    Finding finding;
    finding.place = std::move(place);
    finding.severity = severity;
    finding.code = code;
    finding.text = std::move(text);
    return finding;
}

} // namespace

namespace {

// Field n of an envelope segment as it stands; FHS and BHS count as MSH
// does, their first field the separator itself.
std::string_view envelopeField(std::string_view segment, int n)
{
    if (segment.size() < 4)
        return {};
    const char separator = segment[3];
    const bool header = segment[1] == 'H';
    if (header && n == 1)
        return segment.substr(3, 1);
    return nthPartFar(segment.substr(4), separator, header ? n - 1 : n)
        .value_or(std::string_view());
}

} // namespace

void BatchCount::envelope(std::string_view segment, std::vector<Finding>& found)
{
    const std::string_view name = segment.substr(0, 3);
    if (name == "FHS") {
        fileOpen = true;
        ++fileHeaders;
        batches = 0;
    } else if (name == "BHS") {
        batchOpen = true;
        ++headers;
        ++batches;
        inBatch = 0;
    } else if (name == "BTS") {
        // A batch's header may be left out: the trailer closes what came
        // since the last batch's.
        if (!batchOpen)
            ++batches;
        count("BTS", 1, inBatch, segment, ++trailers, found);
        batchOpen = false;
        inBatch = 0;
    } else if (name == "FTS") {
        count("FTS", 1, batches, segment, ++fileTrailers, found);
        fileOpen = false;
        batches = 0;
    }
}

void BatchCount::message()
{
    ++inBatch;
}

void BatchCount::end(std::vector<Finding>& found)
{
    const auto open = [&](const char* name, int occurrence, const char* trailer) {
        FindingPlace place{name, occurrence};
        found.push_back(made(place, Finding::Severity::Warning, 100,
                             std::string("no ") + trailer + " closes it, to count its "
                                 + (trailer[0] == 'B' ? "messages" : "batches")));
    };
    if (batchOpen)
        open("BHS", headers, "BTS");
    if (fileOpen)
        open("FHS", fileHeaders, "FTS");
    batchOpen = fileOpen = false;
}

// A trailer's count (BTS-1, FTS-1) against what it counts; an empty one
// counts nothing, as the standard leaves it optional.
void BatchCount::count(std::string_view name, int field, long long expected,
                       std::string_view segment, int occurrence, std::vector<Finding>& found)
{
    const std::string_view given = envelopeField(segment, field);
    if (given.empty())
        return;
    long long value = -1;
    const auto [end, error] = std::from_chars(given.data(), given.data() + given.size(), value);
    const bool number = error == std::errc() && end == given.data() + given.size() && value >= 0;
    if (number && value == expected)
        return;
    FindingPlace place{std::string(name), occurrence, field};
    const std::string counted = std::to_string(expected) + (name == "BTS" ? " message" : " batch")
                                + (expected == 1   ? ""
                                   : name == "BTS" ? "s"
                                                   : "es");
    const std::string has = (name == "BTS" ? "the batch has " : "the file has ") + counted;
    found.push_back(made(place, Finding::Severity::Error, number ? 100 : 102,
                         number ? std::string(given) + ", where " + has
                                : "not a count: " + std::string(given) + " (" + has + ")"));
}
