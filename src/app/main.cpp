// The program's entry: no arguments are read, the exit code is 0.

#include "program.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    return runProgram(app);
}
