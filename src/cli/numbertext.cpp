#include "numbertext.h"

#include <cstdio>

std::string formatNumber(const char* pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

std::string durationText(std::chrono::nanoseconds duration)
{
    const double ms = std::chrono::duration<double, std::milli>(duration).count();
    if (ms < 10)
        return formatNumber("%.2f ms", ms);
    if (ms < 1000)
        return formatNumber("%.1f ms", ms);
    return formatNumber("%.2f s", ms / 1000);
}
