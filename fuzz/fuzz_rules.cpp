// obrantis-listen's rules and reply templates from any text: each is
// refused with a reason, or works: it decides for a message and fills its
// reply without a frame byte. The input is the rules, a NUL, the reply
// file every rule's "reply" reads, a NUL, and a message.

#include "rules.h"
#include "template.h"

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
        std::fprintf(stderr, "fuzz_rules.cpp:%d: the check failed\n", line);
        std::abort();
    }
}

std::string_view cut(std::string_view& rest)
{
    const std::size_t nul = std::min(rest.find('\0'), rest.size());
    const std::string_view part = rest.substr(0, nul);
    rest.remove_prefix(std::min(nul + 1, rest.size()));
    return part;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string_view rulesText = cut(rest);
    const std::string reply(cut(rest));
    const std::string message(rest);
    const ReadFile read = [&](const std::string&, std::string& bytes, std::string&) {
        bytes = reply;
        return true;
    };
    std::string problem;
    const auto view = MessageView::read(message, problem);
    Rules rules;
    Charsets charsets;
    if (!rules.addFile(rulesText, "f.rules", "", read, problem)) {
        check(!problem.empty());
    } else if (view) {
        std::vector<std::int64_t> uses;
        std::mt19937 random;
        for (int i = 0; i < 3; ++i) {
            const Decision decision = decide(rules, *view, uses, random);
            if (decision.rule && decision.rule->kind == Rule::Reply) {
                std::string filled;
                fillReply(filled, *decision.rule->reply, *view, {"20261216", "OL1", 1}, charsets);
                check(filled.find_first_of("\x0b\x1c") == std::string::npos);
            }
        }
    }
    problem.clear();
    if (const auto made = MessageTemplate::parse(reply, replyNames(), problem); made && view) {
        std::string filled;
        fillReply(filled, *made, *view, {"20261216", "OL1", 1}, charsets);
        check(filled.find_first_of("\x0b\x1c") == std::string::npos);
        // (Text past ASCII may shrink on its way into the message's set.)
        check(filled.size() >= made->fixedSize() || !made->asciiText());
    } else if (!made) {
        check(!problem.empty());
    }
    return 0;
}
