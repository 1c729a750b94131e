#pragma once

// The one reader of /proc/PID/status for the bench and its probes: a
// memory figure of a process in KiB (VmHWM, the peak resident memory;
// VmRSS, the resident memory now). 0 when the process has gone.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// pid: a number, or "self".
inline double statusKiB(const std::string& pid, const char* field)
{
    std::FILE* status = std::fopen(("/proc/" + pid + "/status").c_str(), "r");
    if (!status)
        return 0;
    const std::size_t length = std::strlen(field);
    char line[256];
    double kib = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, field, length) == 0 && line[length] == ':')
            kib = std::atof(line + length + 1);
    std::fclose(status);
    return kib;
}
