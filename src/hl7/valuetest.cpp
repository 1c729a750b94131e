#include "valuetest.h"

#include "charset.h"
#include "escapes.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

// One regular expression as PCRE2 compiled it, JIT code and all: read only
// once made, so that every thread matches with it at once.
struct CompiledPattern {
    CompiledPattern(pcre2_code* code, std::string written)
        : code(code)
        , written(std::move(written))
    {
    }
    ~CompiledPattern() { pcre2_code_free(code); }
    CompiledPattern(const CompiledPattern&) = delete;
    CompiledPattern& operator=(const CompiledPattern&) = delete;

    pcre2_code* const code;
    const std::string written; // the operator and the expression, for what is said
    mutable std::atomic<bool> undecidedSaid{false};
};

namespace {

// The bounds of one search. The match limit is PCRE2's own default, fixed
// here so that it does not move with the library's build: some
// hundredths of a second of backtracking from one starting point before
// a search is undecided (PCRE2 counts afresh at each point it starts
// from). The interpreter (where the JIT cannot take an
// expression) keeps its backtracking on the heap, within HeapLimitKiB. The
// JIT keeps it on a stack of each thread's own, mapped at its largest and
// filled as used: a group repeated takes some 30 bytes of it for each
// repetition, so a repeated group of a character reaches 2 MB of a value.
constexpr std::uint32_t MatchLimit = 10'000'000;
constexpr std::uint32_t HeapLimitKiB = 64 * 1024;
constexpr PCRE2_SIZE JitStackFirst = 32 * 1024;
constexpr PCRE2_SIZE JitStackMost = 64 * 1024 * 1024;

// What one thread matches with: the limits and the JIT stack in a match
// context, and match data of one pair of offsets, for a test asks whether
// an expression matches, not where. None of it is shared.
class Matcher {
public:
    Matcher()
        : context(pcre2_match_context_create(nullptr))
        , stack(pcre2_jit_stack_create(JitStackFirst, JitStackMost, nullptr))
        , data(pcre2_match_data_create(1, nullptr))
    {
        if (!context)
            return;
        // Without a stack of its own, the JIT's is a small one on the
        // machine's stack: long values are then undecided, not a crash.
        if (stack)
            pcre2_jit_stack_assign(context, nullptr, stack);
        pcre2_set_match_limit(context, MatchLimit);
        pcre2_set_heap_limit(context, HeapLimitKiB);
    }
    ~Matcher()
    {
        pcre2_match_data_free(data);
        pcre2_jit_stack_free(stack);
        pcre2_match_context_free(context);
    }
    Matcher(const Matcher&) = delete;
    Matcher& operator=(const Matcher&) = delete;

    // pcre2_match's result: 0 or more when it matched, PCRE2_ERROR_NOMATCH
    // when it does not, another error when it could not tell.
    int match(const pcre2_code* code, std::string_view text)
    {
        if (!context || !data)
            return PCRE2_ERROR_NOMEMORY;
        // An empty view may point nowhere; PCRE2 wants a subject.
        const char* subject = text.empty() ? "" : text.data();
        return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject), text.size(), 0, 0, data,
                           context);
    }

private:
    pcre2_match_context* const context;
    pcre2_jit_stack* const stack;
    pcre2_match_data* const data;
};

Matcher& threadMatcher()
{
    thread_local Matcher matcher;
    return matcher;
}

std::atomic<UndecidedReport> undecidedReport{nullptr};

std::string errorText(int error)
{
    PCRE2_UCHAR text[256];
    if (pcre2_get_error_message(error, text, sizeof text) < 0)
        return "PCRE2 error " + std::to_string(error);
    return reinterpret_cast<const char*>(text);
}

// An undecided search said, the first time only for its expression.
void sayUndecided(const CompiledPattern& pattern, int error, std::size_t length)
{
    if (pattern.undecidedSaid.exchange(true))
        return;
    const std::string text = "'" + pattern.written + "' undecided on a value of "
                             + std::to_string(length) + " bytes (" + errorText(error)
                             + "): taken as no match (said once for each expression)";
    if (const UndecidedReport report = undecidedReport.load())
        report(text);
    else
        std::fprintf(stderr, "warning: %s\n", text.c_str());
}

bool searchFinds(const CompiledPattern& pattern, std::string_view text)
{
    const int result = threadMatcher().match(pattern.code, text);
    // 0: a match whose groups the one pair could not hold.
    if (result >= 0)
        return true;
    if (result != PCRE2_ERROR_NOMATCH)
        sayUndecided(pattern, result, text.size());
    return false;
}

// The expression compiled: in UTF-8, every script's letters and digits
// for \w and \d, and for ~* every script's case; bytes of a value that
// are no UTF-8 are matched around, not refused. $ is the value's end, not
// also a line feed's place before it (a value holds one for each \.br\),
// as a plain text's test has it. Nothing, and problem and at say why,
// when it is none.
std::shared_ptr<const CompiledPattern> compiled(const ValueTest& test, std::string& problem,
                                                std::size_t& at)
{
    std::uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY;
    if (test.ignoreCase)
        options |= PCRE2_CASELESS;
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(test.value.data()),
                                     test.value.size(), options, &error, &offset, nullptr);
    if (!code) {
        problem = "not a regular expression: " + errorText(error);
        at = offset;
        return nullptr;
    }
    // An expression the JIT cannot take, or a library built without it,
    // is matched by the interpreter: the result is the same.
    (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    return std::make_shared<const CompiledPattern>(code, test.operatorText() + test.value);
}

// The pattern as a plain text when it is one: no character that means
// more than itself, but a ^ first and a $ last.
std::optional<ValueTest::Literal> literalOf(std::string_view pattern)
{
    ValueTest::Literal literal;
    if (pattern.starts_with('^')) {
        literal.atStart = true;
        pattern.remove_prefix(1);
    }
    if (pattern.ends_with('$')) {
        literal.atEnd = true;
        pattern.remove_suffix(1);
    }
    if (pattern.find_first_of("\\.[]()*+?{}|^$") != std::string_view::npos)
        return std::nullopt;
    literal.text = std::string(pattern);
    return literal;
}

bool isAscii(std::string_view text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

} // namespace

bool ValueTest::holdsFor(std::optional<std::string_view> found) const
{
    switch (kind) {
    case Always:
        return true;
    case Equals:
        return found ? *found == value : value.empty();
    case Differs:
        return found ? *found != value : !value.empty();
    case Matches: {
        const std::string_view text = found ? *found : std::string_view();
        if (literal) {
            if (literal->atStart && literal->atEnd)
                return text == literal->text;
            if (literal->atStart)
                return text.starts_with(literal->text);
            if (literal->atEnd)
                return text.ends_with(literal->text);
            return text.find(literal->text) != std::string_view::npos;
        }
        return searchFinds(*pattern, text);
    }
    }
    return true;
}

bool ValueTest::holdsForWritten(std::optional<std::string_view> raw, bool escaped,
                                const Separators& marks, const Utf8Converter* converter) const
{
    if (kind == Always || !raw)
        return holdsFor(raw);
    std::string storage;
    return holdsFor(readableText(*raw, escaped, marks, converter, storage));
}

std::string_view readableText(std::string_view raw, bool escaped, const Separators& marks,
                              const Utf8Converter* converter, std::string& storage)
{
    // The common case: nothing to undo, and bytes that read as themselves.
    if (!escaped
        && (!converter || converter->identity() || (converter->keepsAscii() && isAscii(raw))))
        return raw;
    storage = escaped ? unescaped(raw, marks) : std::string(raw);
    if (converter && !(converter->keepsAscii() && isAscii(storage))) {
        bool invalid = false;
        storage = converter->convert(storage, invalid);
    }
    return storage;
}

std::string ValueTest::operatorText() const
{
    switch (kind) {
    case Equals:
        return "=";
    case Differs:
        return "!=";
    case Matches:
        return ignoreCase ? "~*" : "~";
    case Always:
        break;
    }
    return "*";
}

std::size_t readOperator(std::string_view text, ValueTest& test, std::string& problem)
{
    test.ignoreCase = false;
    if (text.starts_with("==") || text.starts_with("!==")) {
        const bool differs = text.starts_with('!');
        problem = std::string("'") + (differs ? "!==" : "==") + "' is no operator; did you mean '"
                  + (differs ? "!=" : "=") + "'?";
        return 0;
    }
    if (text.starts_with("!=")) {
        test.kind = ValueTest::Differs;
        return 2;
    }
    if (text.starts_with('=')) {
        test.kind = ValueTest::Equals;
        return 1;
    }
    if (text.starts_with("~*")) {
        test.kind = ValueTest::Matches;
        test.ignoreCase = true;
        return 2;
    }
    if (text.starts_with('~')) {
        test.kind = ValueTest::Matches;
        return 1;
    }
    return 0;
}

bool prepareTest(ValueTest& test, std::string& problem, std::size_t& at)
{
    if (test.kind != ValueTest::Matches)
        return true;
    test.pattern = compiled(test, problem, at);
    if (!test.pattern)
        return false;
    test.literal = test.ignoreCase ? std::nullopt : literalOf(test.value);
    return true;
}

void setUndecidedReport(UndecidedReport report)
{
    undecidedReport.store(report);
}
