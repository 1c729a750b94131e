#include "errorbox.h"

#include "errors.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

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
