#pragma once

// Prints the process's peak resident memory in KiB (VmHWM) to standard
// output, for the bench that started it; and shows a baseline window once,
// as the program's start-up does.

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

#include <QApplication>
#include <QTimer>
#include <QWidget>

// Shows the window at the main window's size, ends the loop at once, and
// prints the peak memory.
inline int showOnceAndReport(QApplication& app, QWidget& window)
{
    window.resize(336, 321);
    window.show();
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    app.exec();
    printPeakMemory();
    return 0;
}
