#include "arguments.h"

#include <QCommandLineParser>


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
    const std::optional<std::int64_t> number = wholeNumber(port.toStdString(), lowestPort, 65535);
    if (!number) {
        problem = "the port must be a number from " + QString::number(lowestPort)
                  + " to 65535, not '" + port + "'";
        return std::nullopt;
    }
    return HostPort{host.toStdString(), std::uint16_t(*number)};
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

std::optional<bool> colourFor(const QString& when, bool terminal)
{
    const QString word = when.toLower();
    if (word == "always")
        return true;
    if (word == "never")
        return false;
    if (word != "auto")
        return std::nullopt;
    return terminal && qEnvironmentVariable("NO_COLOR").isEmpty()
           && qEnvironmentVariable("TERM") != "dumb";
}

std::string helpTextOf(const QCommandLineParser& parser, const QStringList& arguments,
                       const QString& program)
{
    QString text = parser.helpText();
    if (!arguments.isEmpty())
        text.replace(text.indexOf(arguments.first()), arguments.first().size(), program);
    return text.toStdString();
}
