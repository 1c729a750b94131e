#include "store.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace {

// The run's start, UTC to the millisecond, in a form that sorts as text.
std::string stampNow()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &utc);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count()
        % 1000;
    std::snprintf(text + length, sizeof text - length, "%03dZ", int(millis));
    return text;
}

constexpr std::size_t ControlIdInName = 40;

} // namespace

bool MessageStore::open(const std::string& path, bool flush, std::string& problem)
{
    const sys::Result opened = sys::openFolder(path);
    if (!opened.done()) {
        problem = "cannot open the folder " + path + ": " + sys::errorText(opened.error);
        return false;
    }
    folder = sys::OwnedHandle(sys::Handle(opened.value));
    sync = flush;
    runStamp = stampNow();
    return true;
}

std::string MessageStore::nameFor(std::int64_t number, std::string_view controlId) const
{
    char counted[24];
    std::snprintf(counted, sizeof counted, "%09lld", static_cast<long long>(number));
    std::string name = runStamp + "-" + counted;
    if (!controlId.empty()) {
        name += '-';
        for (const char c : controlId.substr(0, ControlIdInName)) {
            const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')
                               || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
            name += plain ? c : '_';
        }
    }
    return name + ".hl7";
}

bool MessageStore::save(std::string_view message, std::int64_t number, std::string_view controlId,
                        std::string& problem)
{
    const std::string name = nameFor(number, controlId);
    const std::string part = "." + name + ".part";
    const sys::Result created = sys::createFileIn(folder.handle(), part);
    if (!created.done()) {
        problem = "cannot create a file in the folder: " + sys::errorText(created.error);
        return false;
    }
    sys::OwnedHandle file(sys::Handle(created.value));
    sys::Result step = sys::writeAll(file.handle(), message);
    if (step.done() && sync)
        step = sys::flushToDisk(file.handle());
    if (step.done()) {
        file.reset();
        // A name taken already (two runs begun in the same millisecond)
        // takes a suffix rather than replacing what is there.
        step = sys::renameIn(folder.handle(), part, name);
        for (int n = 2; !step.done() && step.error == EEXIST && n < 100; ++n)
            step =
                sys::renameIn(folder.handle(), part,
                              name.substr(0, name.size() - 4) + "-" + std::to_string(n) + ".hl7");
    }
    if (step.done() && sync)
        step = sys::flushToDisk(folder.handle());
    if (!step.done()) {
        (void)sys::removeIn(folder.handle(), part);
        problem = "cannot save the message: " + sys::errorText(step.error);
        return false;
    }
    return true;
}
