#include "console.h"

#include "charset.h"
#include "messagecharset.h"
#include "exitstatus.h"
#include "message.h"
#include "wiretext.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

std::string marksOnOneLine(std::string_view bytes)
{
    QString shown = replyDisplayText(bytes);
    shown.remove(QChar('\n'));
    return shown.toStdString();
}

namespace {

// Bytes that every set of HL7 table 0211 reads alike, as ASCII: none past
// 0x7F, and none of the escape and shift bytes that the ISO 2022 sets
// switch with.
bool readsAlikeInEverySet(std::string_view bytes)
{
    return std::none_of(bytes.begin(), bytes.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x80 || c == 0x1b || c == 0x0e || c == 0x0f;
    });
}

// The converter from the set named, kept for the next message of the same
// set: one a thread, as a conversion has a state of its own. Nothing when
// the system does not convert that set.
const Utf8Converter* converterFor(const std::string& name)
{
    thread_local std::optional<Utf8Converter> kept;
    if (kept && kept->name() == name)
        return &*kept;
    std::string problem;
    kept = Utf8Converter::open(name, problem);
    return kept ? &*kept : nullptr;
}

} // namespace

QString messageDisplayText(std::string_view bytes)
{
    if (readsAlikeInEverySet(bytes))
        return replyDisplayText(bytes);
    std::string problem;
    const std::optional<MessageView> view = MessageView::read(bytes, problem);
    bool utf8 = false;
    const Utf8Converter* converter =
        converterFor(view ? messageCharset(*view, {}, utf8) : guessedCharset(bytes));
    if (!converter)
        converter = converterFor(guessedCharset(bytes));
    bool invalid = false;
    const std::string text = converter ? converter->convert(bytes, invalid) : std::string(bytes);
    return textDisplayText(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

Console::Console(std::string program, std::FILE* out, std::FILE* err, bool errIsTerminal)
    : name(std::move(program))
    , out(out)
    , err(err)
    , terminal(errIsTerminal)
{
}

void Console::putLine(const std::string& line)
{
    if (progressShown) {
        std::fputs("\r\033[K", err);
        progressShown = false;
    }
    std::fwrite(line.data(), 1, line.size(), err);
    std::fputc('\n', err);
}

void Console::complain(const std::string& text)
{
    const std::lock_guard guard(lock);
    putLine(name + ": " + text);
}

void Console::warn(std::string_view lines)
{
    while (!lines.empty()) {
        const std::size_t end = std::min(lines.find('\n'), lines.size());
        if (end > 0)
            complain("warning: " + std::string(lines.substr(0, end)));
        lines.remove_prefix(std::min(end + 1, lines.size()));
    }
}

void Console::say(const std::string& line)
{
    const std::lock_guard guard(lock);
    putLine(line);
}

void Console::write(const std::string& text)
{
    const std::lock_guard guard(lock);
    if (progressShown) {
        std::fputs("\r\033[K", err);
        progressShown = false;
    }
    std::fputs(text.c_str(), err);
}

void Console::progress(const std::string& line)
{
    if (!terminal)
        return;
    const std::lock_guard guard(lock);
    std::fputs(("\r" + line + "\033[K").c_str(), err);
    std::fflush(err);
    progressShown = true;
}

bool Console::show(std::string_view bytes, Show how, std::string& problem)
{
    if (how == Show::None)
        return true;
    const std::lock_guard guard(lock);
    if (how == Show::Marks) {
        const QByteArray shown = messageDisplayText(bytes).toUtf8();
        std::fwrite(shown.constData(), 1, std::size_t(shown.size()), out);
        std::fputc('\n', out);
    } else {
        std::fwrite(bytes.data(), 1, bytes.size(), out);
    }
    if (std::ferror(out)) {
        noteOutputError(problem);
        return false;
    }
    return true;
}

void Console::noteOutputError(std::string& problem)
{
    const int error = errno != 0 ? errno : EIO;
    if (outputFailure == 0)
        outputFailure = error;
    problem = std::strerror(error);
}

int Console::finish(int status)
{
    std::string problem;
    const bool earlier = outputFailure != 0;
    if (!flush(problem) && !earlier)
        complain("cannot write to standard output: " + problem);
    const bool failed = outputFailure != 0 && (goneReaderFails || outputFailure != EPIPE);
    return failed && (status == Success || status == Unmet) ? Trouble : status;
}

bool Console::flush(std::string& problem)
{
    const std::lock_guard guard(lock);
    const bool written = flushOut(problem);
    // Talk that cannot be written has nowhere left to be said.
    std::fflush(err);
    return written;
}

void Console::flushBeforeExit()
{
    std::string unsaid;
    (void)flush(unsaid);
}

bool Console::flushOutput(std::string& problem)
{
    const std::lock_guard guard(lock);
    return flushOut(problem);
}

bool Console::flushOut(std::string& problem)
{
    errno = 0;
    if (std::fflush(out) == 0 && !std::ferror(out))
        return true;
    noteOutputError(problem);
    return false;
}

void usageError(Console& console, const std::string& problem)
{
    console.complain(problem);
    console.write("Try '" + console.program() + " --help' for more.\n");
}
