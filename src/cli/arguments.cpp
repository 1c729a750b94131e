#include "arguments.h"

#include <QCommandLineParser>

#include <cmath>
#include <cstring>

bool wholeNumber(const QString& text, std::int64_t low, std::int64_t high, std::int64_t& value)
{
    bool ok = false;
    const qlonglong number = text.toLongLong(&ok);
    if (!ok || text.isEmpty() || !text.front().isDigit())
        return false;
    value = number;
    return number >= low && number <= high;
}

std::optional<double> durationSeconds(const QString& text, double unit)
{
    static const std::pair<const char*, double> units[] = {
        {"ms", 0.001}, {"s", 1}, {"m", 60}, {"h", 3600}};
    QString number = text;
    for (const auto& [suffix, seconds] : units)
        if (text.endsWith(suffix)) { // ms before s: the first that fits
            number = text.chopped(qsizetype(std::strlen(suffix)));
            unit = seconds;
            break;
        }
    bool ok = false;
    const double value = number.toDouble(&ok);
    if (!ok || number.isEmpty() || !(number.front().isDigit() || number.front() == '.')
        || !std::isfinite(value))
        return std::nullopt;
    return value * unit;
}

std::optional<std::int64_t> byteSize(const QString& text)
{
    static const std::pair<const char*, int> units[] = {{"KiB", 10}, {"MiB", 20}, {"GiB", 30},
                                                        {"K", 10},   {"M", 20},   {"G", 30}};
    QString number = text;
    int shift = 0;
    for (const auto& [suffix, bits] : units)
        if (text.endsWith(suffix)) {
            number = text.chopped(qsizetype(std::strlen(suffix)));
            shift = bits;
            break;
        }
    std::int64_t value = 0;
    if (!wholeNumber(number, 0, std::int64_t(1) << (62 - shift), value))
        return std::nullopt;
    return value << shift;
}

std::optional<HostPort> parseHostPort(const QString& text, bool hostOptional, int lowestPort,
                                      QString& problem)
{
    QString host, port;
    if (text.startsWith('[')) {
        const qsizetype close = text.indexOf("]:");
        if (close < 0) {
            problem = "'" + text + "' is not [ADDRESS]:PORT";
            return std::nullopt;
        }
        host = text.mid(1, close - 1);
        port = text.mid(close + 2);
    } else {
        const qsizetype colon = text.lastIndexOf(':');
        if (colon < 0 && !hostOptional) {
            problem = "'" + text + "' is not HOST:PORT";
            return std::nullopt;
        }
        host = colon < 0 ? QString() : text.left(colon);
        port = colon < 0 ? text : text.mid(colon + 1);
        if (host.contains(':')) {
            problem = "write an IPv6 address in brackets: [" + host + "]:" + port;
            return std::nullopt;
        }
    }
    if (host.isEmpty() && (!hostOptional || text.contains(':'))) {
        problem = "'" + text + "' names no host";
        return std::nullopt;
    }
    std::int64_t number = 0;
    if (!wholeNumber(port, lowestPort, 65535, number)) {
        problem = "the port must be a number from " + QString::number(lowestPort)
                  + " to 65535, not '" + port + "'";
        return std::nullopt;
    }
    return HostPort{host.toStdString(), std::uint16_t(number)};
}

std::optional<Show> showNamed(const QString& text)
{
    if (text == "marks")
        return Show::Marks;
    if (text == "raw")
        return Show::Raw;
    if (text == "none")
        return Show::None;
    return std::nullopt;
}

std::string helpTextOf(const QCommandLineParser& parser, const QStringList& arguments,
                       const QString& program)
{
    QString text = parser.helpText();
    if (!arguments.isEmpty())
        text.replace(text.indexOf(arguments.first()), arguments.first().size(), program);
    return text.toStdString();
}
