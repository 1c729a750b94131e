// The standard's check of a message, from any bytes: the bytes read as one
// message, and as a file of messages by the one reader, each checked as the
// programs check them (strict or not, as its own version or another, with a
// site's table or without), give findings or none, and never fail. Each
// finding has a code of table 0357, and a place whose path names its
// segment; the same message checked again gives the same findings (nothing
// of one message stays for the next); the envelopes the reader hands on are
// envelope segments, in the file's order, and their counts are said.

#include "definitions.h"
#include "message.h"
#include "messagereader.h"
#include "validation.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

void check(bool condition, int line = __builtin_LINE())
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_validate.cpp:%d: the check failed\n", line);
        std::abort();
    }
}

// One of sixteen choices of options: strict or not, the message's own
// version or another (held, later, none), a site's tables or not.
ValidationOptions optionsOf(std::uint8_t choice)
{
    static const char* const versions[] = {"", "2.3.1", "2.7.1", "2.9"};
    ValidationOptions options;
    options.strict = choice & 1;
    options.version = versions[(choice >> 1) % 4];
    if (choice & 8) {
        options.tables["0001"] = {"M", "F", "U"};
        options.tables["0136"] = {"Y"};
    }
    return options;
}

bool sameFindings(const std::vector<Finding>& a, const std::vector<Finding>& b)
{
    return a.size() == b.size()
           && std::equal(a.begin(), a.end(), b.begin(), [](const Finding& x, const Finding& y) {
                  return x.place == y.place && x.code == y.code && x.severity == y.severity
                         && x.text == y.text;
              });
}

void checkMessage(const Validator& validator, std::string_view bytes)
{
    std::string problem;
    const std::optional<MessageView> view = MessageView::read(bytes, problem);
    if (!view)
        return;
    std::vector<Finding> found;
    const ValidationBasis basis = validator.check(*view, nullptr, found);
    check(!basis.version.empty());
    static const int codes[] = {100, 101, 102, 103, 104, 200, 201, 202, 203};
    for (const Finding& finding : found) {
        check(std::find(std::begin(codes), std::end(codes), finding.code) != std::end(codes));
        check(!finding.text.empty());
        const std::string path = finding.place.path();
        check(path.compare(0, finding.place.segment.size(), finding.place.segment) == 0);
        check(finding.place.occurrence >= 1 && finding.place.field >= 0);
    }
    std::vector<Finding> again;
    validator.check(*view, nullptr, again);
    check(sameFindings(found, again));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // One validator for each choice of options, made once: as the programs
    // make one for a run.
    static std::unique_ptr<Validator> validators[16];
    std::unique_ptr<Validator>& chosen = validators[data[0] % 16];
    if (!chosen)
        chosen = std::make_unique<Validator>(Definitions::builtIn(), optionsOf(data[0] % 16));
    const Validator& validator = *chosen;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    checkMessage(validator, bytes);

    std::string_view rest = bytes;
    MessageReader reader([&rest](char* buffer, std::size_t room) {
        const std::size_t n = std::min(room, rest.size());
        std::memcpy(buffer, rest.data(), n);
        rest.remove_prefix(n);
        return std::ptrdiff_t(n);
    });
    BatchCount batches;
    std::vector<Finding> counted;
    std::size_t lastAfter = 0;
    std::string_view message;
    std::string problem;
    for (MessageReader::Step step;;) {
        step = reader.next(message, problem);
        for (const EnvelopeSegment& envelope : reader.envelopes()) {
            const std::string_view name = std::string_view(envelope.text).substr(0, 3);
            check(name == "FHS" || name == "BHS" || name == "BTS" || name == "FTS");
            check(envelope.after >= lastAfter);
            lastAfter = envelope.after;
            batches.envelope(envelope.text, counted);
        }
        if (step == MessageReader::Step::End || step == MessageReader::Step::Failed)
            break;
        if (step != MessageReader::Step::Message)
            continue;
        batches.message();
        checkMessage(validator, message);
    }
    batches.end(counted);
    for (const Finding& finding : counted)
        check((finding.code == 100 || finding.code == 102) && !finding.text.empty());
    return 0;
}
