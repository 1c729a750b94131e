#pragma once

// TLS over a connected socket of socketapi.h, for the command-line sender:
// TLS 1.2 or later, the server's certificate checked against the system's
// trust store (or the given authorities) and against the host that was
// named, and a client certificate when one is given. Every call of the TLS
// library is in tlsstream_openssl.cpp.

#include "stream.h"

#include <memory>
#include <string>

struct TlsSettings {
    // The authorities' certificates (PEM); empty: the system's trust store.
    std::string caFile;
    // The client's certificate (PEM) and its key; an empty key file means
    // the key stands in the certificate's file.
    std::string certFile;
    std::string keyFile;
    // False only for a test bench: the server's certificate is not checked.
    bool verify = true;
};

class TlsClient {
public:
    // The settings made ready for connections: the certificates read, the
    // key loaded (never shown anywhere). Nothing, and problem says why,
    // when that fails. warnings gets what the user should know, one line
    // each (a key file that others can read).
    static std::unique_ptr<TlsClient> create(const TlsSettings& settings, std::string& problem,
                                             std::string& warnings);
    ~TlsClient();
    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;

    // A stream that runs TLS over the socket to host (a name or an address
    // as the user gave it, which the certificate must name); its open()
    // makes the handshake.
    std::unique_ptr<Stream> open(socketapi::Socket socket, const std::string& host) const;

private:
    struct Context;
    explicit TlsClient(std::unique_ptr<Context> context);
    std::unique_ptr<Context> context;
};
