#pragma once

// Prints the process's peak resident memory in KiB (VmHWM) to standard
// output, for the bench that started it; and shows a baseline window once,
// as the program's start-up does.

#include "procstatus.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

inline void printPeakMemory()
{
    std::printf("%.0f\n", statusKiB("self", "VmHWM"));
}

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
