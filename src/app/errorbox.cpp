#include "errorbox.h"

#include "errors.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>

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
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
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

void showErrorBox(const std::string& message)
{
    // Owned by the active window so that it opens over it, and deleted with
    // it should that window go while the box is open.
    QPointer<QMessageBox> box = new QMessageBox(
        QMessageBox::Critical, QCoreApplication::applicationName(),
        QString::fromUtf8(errorBoxText(message)), QMessageBox::Ok, QApplication::activeWindow());
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::ApplicationModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->exec();
}
