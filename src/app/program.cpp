#include "program.h"

#include "Unit1.h"
#include "errorbox.h"
#include "errors.h"
#include "frmAboutBox.h"

#include <QApplication>

#include <memory>

int runProgram(QApplication& app, const std::function<void(TForm1&)>& shown)
{
    setUpApplication(app);

    std::unique_ptr<TForm1> Form1;
    guard([&] {
        Form1 = std::make_unique<TForm1>();
        // Hidden until Help > About; destroyed with the main window.
        Form1->frmAbout = new TfrmAbout(Form1.get());
        Form1->show();
        if (shown)
            shown(*Form1);
        app.exec();
    });
    return 0;
}
