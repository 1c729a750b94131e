#pragma once

// The TLS options obrantis-send and obrantis-listen take (--tls, --ca, --cert, --key, and the
// client's --insecure), declared, read and made into the connections'
// streams in one place. The client checks the server; the server, given
// --ca, checks its clients.

#include "tlsstream.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

#include <memory>
#include <string>

class Console;
class OptionParser;

enum class TlsSide { Client, Server };

struct TlsChoice {
    bool on = false; // --tls
    TlsSettings settings;
};

// The options as --help lists them for the side.
struct TlsOptions {
    explicit TlsOptions(TlsSide side);

    const TlsSide side;
    const QCommandLineOption tls, ca, cert, key, insecure;

    // Adds them to the parser (--insecure on the client's side only).
    void addTo(OptionParser& parser) const;
    // What the command line asks for; what is wrong, or nothing.
    QString read(const QCommandLineParser& parser, TlsChoice& choice) const;
};

// Plain TCP, or TLS as chosen, for connections to host (the client's: the
// name the server's certificate must bear). Nothing when TLS cannot be set
// up, after saying why; warnings go to the console.
std::unique_ptr<StreamFactory> makeStreams(const TlsChoice& choice, TlsSide side,
                                           const std::string& host, Console& console);
