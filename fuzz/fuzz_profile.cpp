// A site's profile from any text, checked on any message: a profile is
// refused with NAME:LINE:COLUMN and why, or gives findings, each of a code
// its lines make, named by its file and a line the text has, with a text
// that says so; a tolerance from the same text takes it or says why, and
// leaves no finding it allows. The input is the profile, a NUL, and a
// message.

#include "charset.h"
#include "profile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool condition, int line = __builtin_LINE())
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_profile.cpp:%d: the check failed\n", line);
        std::abort();
    }
}

const Utf8Converter& latin1()
{
    static const Utf8Converter converter = [] {
        std::string problem;
        return *Utf8Converter::open("8859/1", problem);
    }();
    return converter;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = std::min(input.find('\0'), input.size());
    const std::string text(input.substr(0, nul));
    const std::string message(input.substr(std::min(nul + 1, input.size())));
    const long lines =
        1 + std::count(text.begin(), text.end(), '\n') + std::count(text.begin(), text.end(), '\r');

    std::string problem;
    const std::optional<Profile> profile = Profile::parse(text, "p.txt", problem);
    if (!profile) {
        // "p.txt:LINE:COLUMN: why"
        std::size_t at = 6;
        for (int number = 0; number < 2; ++number, ++at) {
            const std::size_t digits = problem.find_first_not_of("0123456789", at);
            check(digits != std::string::npos && digits > at && problem[digits] == ':');
            at = digits;
        }
        check(problem.starts_with("p.txt:") && problem.substr(at, 1) == " "
              && problem.size() > at + 1);
        return 0;
    }
    std::map<std::string, std::vector<std::string>> tables;
    profile->addTables(tables);
    const std::optional<MessageView> view = MessageView::read(message, problem);
    if (!view)
        return 0;
    std::vector<Finding> found;
    profile->check(*view, nullptr, found);
    profile->check(*view, &latin1(), found);
    for (const Finding& finding : found) {
        check(finding.profileFile == "p.txt" && finding.profileLine >= 1
              && finding.profileLine <= lines);
        check(finding.code >= 100 && finding.code <= 104);
        check(!finding.place.segment.empty() && finding.text.ends_with(")"));
        check(finding.text.find_first_of("\r\n") == std::string::npos);
    }
    // The profile's first line as an --allow: taken or refused with why;
    // what it allows is gone.
    Tolerance tolerance;
    const std::string first = text.substr(0, text.find_first_of("\r\n"));
    if (!tolerance.allow(first, problem)) {
        check(!problem.empty());
        return 0;
    }
    tolerance.apply(found);
    Tolerance again;
    check(again.allow(first, problem));
    std::vector<Finding> left = found;
    again.apply(left);
    check(left.size() == found.size());
    return 0;
}
