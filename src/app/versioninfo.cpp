/*
 * Loads the version record from the program's resources and offers size, copy and look-up steps
 * over its bytes, the first and last resting on versionrecord::query.
 */
#include "versioninfo.h"

#include "versionrecord.h"

#include <QFile>

#include <cstring>

std::string programVersionRecord()
{
    QFile record(":/obrantis/version.rec");
    if (!record.open(QIODevice::ReadOnly))
        return {};
    return record.readAll().toStdString();
}

std::size_t versionInfoSize(std::string_view file)
{
    // Only a record whose root can be read counts as one.
    return versionrecord::query(file, "\\") ? file.size() : 0;
}

bool versionInfo(std::string_view file, std::size_t size, char* buffer)
{
    // Size 0 is versionInfoSize's answer for no record, so it fails here too.
    if (size == 0 || size > file.size())
        return false;
    std::memcpy(buffer, file.data(), size);
    return true;
}

bool queryVersionValue(std::string_view block, std::string_view path, std::string_view& value)
{
    const auto found = versionrecord::query(block, path);
    if (!found)
        return false;
    // Written only on success; otherwise the caller's value stays untouched.
    value = *found;
    return true;
}
