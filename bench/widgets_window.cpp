// The baseline for the start-up figures: a window that holds the same kinds
// of widgets as the main window (a menu bar, two text boxes, two edit boxes,
// buttons, a check box, labels and a status bar) and no behaviour, shown and
// ended the same way.

#include "peakmemory.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    {
        QMainWindow window;
        window.menuBar()->addMenu("&Help")->addAction("&About");
        auto* client = new QWidget(&window);
        window.setCentralWidget(client);
        new QLabel("Message to Send", client);
        (new QPlainTextEdit(client))->setGeometry(0, 21, 336, 68);
        (new QPlainTextEdit(client))->setGeometry(0, 112, 336, 101);
        new QLabel("Reply Received", client);
        for (const char* caption : {"Connect To:", "Port:"})
            new QLabel(caption, client);
        new QLineEdit("127.0.0.1", client);
        new QLineEdit("6711", client);
        for (const char* caption : {"Connect", "Send", "Disconnect"})
            new QPushButton(caption, client);
        new QCheckBox("Use MLP", client);
        window.statusBar()->addWidget(new QLabel("Disconnected"));
        return showOnceAndReport(app, window);
    }
}
