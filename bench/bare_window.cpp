// The baseline for the start-up figure: a bare Qt Widgets window, shown and
// ended the same way.

#include "peakmemory.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    return showOnceAndReport(app, window);
}
