#pragma once

// The one reader of /proc/PID for the bench and its probes: a memory
// figure of a process in KiB (VmHWM, the peak resident memory; VmRSS, the
// resident memory now), and the processor time of one of its threads. 0
// when the process has gone.

#include <dirent.h>
#include <unistd.h>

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

// The processor time, user and system, of the process's thread of that
// name, in seconds.
inline double threadSeconds(const std::string& pid, const std::string& name)
{
    const std::string tasks = "/proc/" + pid + "/task";
    DIR* folder = ::opendir(tasks.c_str());
    if (!folder)
        return 0;
    double seconds = 0;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string task = tasks + "/" + entry->d_name;
        char comm[64] = "";
        if (std::FILE* in = std::fopen((task + "/comm").c_str(), "r")) {
            if (!std::fgets(comm, sizeof comm, in))
                comm[0] = 0;
            std::fclose(in);
        }
        comm[std::strcspn(comm, "\n")] = 0;
        if (name != comm)
            continue;
        std::FILE* in = std::fopen((task + "/stat").c_str(), "r");
        if (!in)
            continue;
        char line[1024] = "";
        if (std::fgets(line, sizeof line, in)) {
            // After the name in parentheses: fields 3 on; utime and stime
            // are fields 14 and 15, in clock ticks.
            const char* rest = std::strrchr(line, ')');
            unsigned long long user = 0, system = 0;
            if (rest && std::sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu",
                                    &user, &system) == 2)
                seconds = double(user + system) / double(::sysconf(_SC_CLK_TCK));
        }
        std::fclose(in);
    }
    ::closedir(folder);
    return seconds;
}
