#include "timestamp.h"

#include <cstdio>
#include <ctime>

std::string formatTime(std::chrono::system_clock::time_point when, bool utc, const char* before,
                       const char* after)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    if (utc)
        gmtime_r(&seconds, &parts);
    else
        localtime_r(&seconds, &parts);
    char text[64];
    std::size_t length = std::strftime(text, sizeof text, before, &parts);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count()
        % 1000;
    length += std::size_t(std::snprintf(text + length, sizeof text - length, ".%03d", int(millis)));
    length += std::strftime(text + length, sizeof text - length, after, &parts);
    return std::string(text, length);
}

std::string hl7Timestamp(std::chrono::system_clock::time_point when)
{
    return formatTime(when, false, "%Y%m%d%H%M%S", "%z");
}

std::string Hl7Clock::now()
{
    std::string stamp;
    appendNow(stamp);
    return stamp;
}

void Hl7Clock::appendNow(std::string& stamp)
{
    const auto when = std::chrono::system_clock::now();
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    if (millis / 1000 != second) {
        second = millis / 1000;
        const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
        std::tm local{};
        localtime_r(&seconds, &local);
        char text[40];
        dateTime.assign(text, std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local));
        zone.assign(text, std::strftime(text, sizeof text, "%z", &local));
    }
    const int ms = int(millis % 1000);
    stamp += dateTime;
    stamp += {'.', char('0' + ms / 100), char('0' + ms / 10 % 10), char('0' + ms % 10)};
    stamp += zone;
}
