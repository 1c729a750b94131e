#include "program.h"

#include "Unit1.h"
#include "errorbox.h"
#include "errors.h"
#include "frmAboutBox.h"

#include <QApplication>
#include <QFont>
#include <QIcon>

#include <memory>

#ifdef __GLIBC__
#include <malloc.h>
#endif

void setUpApplication(QApplication& app)
{
#ifdef __GLIBC__
    // Buffers of a megabyte and more (a long message, the reply box's text)
    // always come straight from the system, so that growing one moves its
    // pages instead of copying them. Left to itself, the allocator raises
    // this bound after the first such buffer is freed, and a reply box
    // growing past 16 MiB would then be copied whole, holding the window
    // for a tenth of a second.
    // A hint: an allocator that does not take it (mallopt gives 0) copies
    // such buffers as they grow, slower, with the same result.
    (void)mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif

    // The application name is the title. It is not set as the display name,
    // which Qt would append to every window caption.
    app.setApplicationName(ApplicationTitle);
    // The desktop entry that the windows belong to, and its icon. The window
    // class (WM_CLASS) is the application name, which the entry's
    // StartupWMClass names too.
    QGuiApplication::setDesktopFileName(ApplicationId);
    QIcon icon;
    for (const char* picture : {":/obrantis/icon-48.png", ":/obrantis/icon-128.png"})
        icon.addFile(picture);
    QApplication::setWindowIcon(icon);
    // The windows ask for MS Sans Serif; these have close enough metrics.
    QFont::insertSubstitutions("MS Sans Serif",
                               {"Liberation Sans", "Arimo", "Arial", "DejaVu Sans"});
    setErrorPresenter(showErrorBox);
}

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
