#pragma once

// What obrantis-send is asked to do: its command line, read with
// QCommandLineParser.

#include "console.h"

#include <QStringList>

#include <cstdint>
#include <string>
#include <vector>

struct SendOptions {
    std::string host;
    std::uint16_t port = 0;
    // Input files in order; "-" is standard input, as is an empty list.
    std::vector<std::string> files;

    bool raw = false;       // no MLLP frame; a reply ends when the peer is silent
    bool keepBytes = false; // each file one message, byte for byte
    int idleMs = 300;
    double timeoutSeconds = 10;
    Show show = Show::Marks;
    std::int64_t repeat = 1;
    int connections = 1;
    bool quiet = false;

    // TLS: the server's certificate checked against the system's trust
    // store or caFile, a client certificate when certFile is given.
    bool tls = false;
    std::string caFile;
    std::string certFile;
    std::string keyFile;
    bool insecure = false;
};

struct ParsedCommandLine {
    enum Outcome { Run, Help, Version, UsageError } outcome = Run;
    SendOptions options;
    // The help text, or what is wrong with the command line.
    std::string text;
};

// arguments: the whole command line, the program's name first.
ParsedCommandLine parseCommandLine(const QStringList& arguments);
