// The baseline for the start-up figure: a bare Qt Widgets window, shown and
// ended the same way.

#include "peakmemory.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    {
        QWidget window;
        window.resize(336, 321);
        window.show();
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
        app.exec();
    }
    printPeakMemory();
    return 0;
}
