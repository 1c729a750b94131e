#include "sendversion.h"

#include "versionrecord.h"

#include <QFile>

std::string sendVersion()
{
    QFile file(":/obrantis/version.rec");
    if (!file.open(QIODevice::ReadOnly))
        return "(no version record)";
    const QByteArray record = file.readAll();
    return versionrecord::firstTableValue(
               std::string_view(record.constData(), std::size_t(record.size())), "ProductVersion")
        .value_or("(no version in the record)");
}
