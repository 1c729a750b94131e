#pragma once

// Prints the process's peak resident memory in KiB (VmHWM) to standard
// output, for the bench that started it.

#include <cstdio>
#include <cstdlib>
#include <cstring>

inline void printPeakMemory()
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    while (status && std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            std::printf("%ld\n", std::strtol(line + 6, nullptr, 10));
    if (status)
        std::fclose(status);
}
