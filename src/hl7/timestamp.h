#pragma once

// A time as HL7 v2 writes it (DTM): local time to the millisecond, with its
// offset from UTC, such as 20261215143012.345+0100. For MSH-7 of what the
// programs send.

#include <chrono>
#include <string>

std::string hl7Timestamp(std::chrono::system_clock::time_point when);

// A time as strftime writes it with before, then "." and its milliseconds,
// then as strftime writes it with after: UTC or local time.
std::string formatTime(std::chrono::system_clock::time_point when, bool utc, const char* before,
                       const char* after);

// The same for a program that stamps many messages a second: the local
// time and its offset are worked out once a second, not for each stamp.
class Hl7Clock {
public:
    std::string now();
    // The same appended to stamp, with no string of its own.
    void appendNow(std::string& stamp);

private:
    long long second = -1;
    std::string dateTime; // to the second
    std::string zone;     // +HHMM
};
