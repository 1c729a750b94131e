#include "timestamp.h"

#include <cstdio>
#include <ctime>

std::string hl7Timestamp(std::chrono::system_clock::time_point when)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count()
        % 1000;
    char zone[8];
    std::strftime(zone, sizeof zone, "%z", &local);
    std::snprintf(text + length, sizeof text - length, ".%03d%s", int(millis), zone);
    return text;
}

std::string Hl7Clock::now()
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
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", int(millis % 1000));
    return dateTime + fraction + zone;
}
