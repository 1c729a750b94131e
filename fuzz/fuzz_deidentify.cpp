// De-identification from any rules text and any message: the rules are
// refused with FILE:LINE:COLUMN, or they de-identify the message, which is
// refused with a reason or comes out a message again, its header's
// separators as they were, with no more segments than it had, and no byte
// changed where every rule keeps. The input is the rules, a NUL, and the
// message.

#include "deidentify.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

void check(bool condition, int line = __builtin_LINE())
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_deidentify.cpp:%d: the check failed\n", line);
        std::abort();
    }
}

// A stand-in for HMAC-SHA256 (FNV-1a spread over 32 bytes): the engine
// only needs the same bytes for the same input.
class FoldHash : public KeyedHash {
public:
    void mac(std::string_view data, unsigned char out[32]) const override
    {
        std::uint64_t h = 14695981039346656037ull;
        for (int i = 0; i < 32; ++i) {
            for (char c : data)
                h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
            h = (h ^ std::uint64_t(i)) * 1099511628211ull;
            out[i] = static_cast<unsigned char>(h >> 24);
        }
    }
};

std::size_t segmentsOf(std::string_view message)
{
    std::string problem;
    const std::optional<MessageView> view = MessageView::read(message, problem);
    return view ? view->segments().size() : 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = std::min(input.find('\0'), input.size());
    const std::string_view rulesText = input.substr(0, nul);
    const std::string original(input.substr(std::min(nul + 1, input.size())));
    DeidRules rules;
    std::string problem;
    if (!rules.addFile(rulesText, "f.rules", "PID-5 surrogate name\nZ* remove\n", problem)) {
        check(problem.rfind("f.rules:", 0) == 0 || problem.rfind("builtin:", 0) == 0);
        return 0;
    }
    const FoldHash hash;
    Deidentifier deid(rules, hash, 30);
    std::string message = original;
    if (!deid.apply(message, problem)) {
        check(!problem.empty() && message == original);
        return 0;
    }
    std::string again;
    const std::optional<MessageView> view = MessageView::read(message, again);
    check(view.has_value());
    check(message.compare(0, 8, original, 0, 8) == 0);
    check(segmentsOf(message) <= segmentsOf(original));
    bool allKept = true;
    for (const DeidRule& rule : rules.list())
        allKept = allKept && rule.action == DeidAction::Keep;
    if (allKept)
        check(message == original);
    deid.clean(message, view->separators());
    check(!deid.reportJson().empty());
    return 0;
}
