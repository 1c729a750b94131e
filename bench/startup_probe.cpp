// The program's start-up, ended as soon as the main window is shown: the
// bench times it as a process and reads the peak memory it prints.

#include "peakmemory.h"
#include "program.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const int code =
        runProgram(app, [](TForm1&) { QTimer::singleShot(0, qApp, &QCoreApplication::quit); });
    printPeakMemory();
    return code;
}
