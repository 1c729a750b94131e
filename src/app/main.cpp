// Start-up: the application and its title, the main window, the message
// loop. An error that escapes start-up is shown, and the program ends.

#include "Unit1.h"
#include "errorbox.h"
#include "errors.h"
#include "frmAboutBox.h"

#include <QApplication>

#include <memory>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    setUpApplication(app);

    std::unique_ptr<TForm1> Form1;
    guard([&] {
        Form1 = std::make_unique<TForm1>();
        // Hidden until Help > About; destroyed with the main window.
        Form1->frmAbout = new TfrmAbout(Form1.get());
        Form1->show();
        app.exec();
    });
    return 0;
}
