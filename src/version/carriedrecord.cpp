/*
 * Reads the record out of the Qt resources and looks up its version, answering with bracketed text
 * when something is absent.
 */
#include "carriedrecord.h"

#include "versionrecord.h"

#include <QFile>

std::string programVersionRecord()
{
    QFile record(":/obrantis/version.rec");
    if (!record.open(QIODevice::ReadOnly))
        return {};
    return record.readAll().toStdString();
}

std::string programVersion()
{
    // The table only views these bytes, so they must stay in a local.
    const std::string record = programVersionRecord();
    const auto table = versionrecord::FirstTable::of(record);
    if (!table)
        return "(no version record)";
    return table->stringFor("ProductVersion").value_or("(no version in the record)");
}
