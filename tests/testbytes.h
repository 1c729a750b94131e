#pragma once

// Byte strings written as their values, for the tables.

#include <QByteArray>

#include <initializer_list>

inline QByteArray latin1Bytes(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (int value : values)
        bytes += char(value);
    return bytes;
}
