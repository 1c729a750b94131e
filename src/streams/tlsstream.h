#pragma once

// TLS over connected sockets of the system seam, both sides, TLS 1.2 or
// later. The client checks the server's certificate against the system's
// trust store (or the given authorities) and against the host that was
// named, and presents a client certificate when one is given. The server
// presents its certificate and, given authorities, requires a client
// certificate issued by them. Every call of the TLS library is in
// tlsstream_openssl.cpp, and every one whose failure would change what is
// checked or sent is checked: a failure gives up that connection with a
// reason, never a stream that checks less.

#include "stream.h"

#include <memory>
#include <string>
#include <string_view>

struct TlsSettings {
    // The authorities' certificates (PEM). A client trusts them instead of
    // the system's trust store (empty: the store); a server requires
    // client certificates issued by them (empty: none asked for).
    std::string caFile;
    // This side's certificate (PEM) and its key; an empty key file means
    // the key stands in the certificate's file. A client may have none.
    std::string certFile;
    std::string keyFile;
    // A client's false is for a test bench only: the server's certificate
    // is not checked.
    bool verify = true;
};

class TlsContext;

// Makes TLS client streams to one host (a name or an address as the user
// gave it, which the server's certificate must name); their handshake()
// connects.
class TlsClient : public StreamFactory {
public:
    // The settings made ready for connections: the certificates read, the
    // key loaded (never shown anywhere). Nothing, and problem says why,
    // when that fails. warnings gets what the user should know, one line
    // each (a key file that others can read).
    static std::unique_ptr<TlsClient> create(const TlsSettings& settings, const std::string& host,
                                             std::string& problem, std::string& warnings);
    ~TlsClient() override;

    std::unique_ptr<Stream> make(sys::OwnedHandle socket, std::string& problem) const override;

private:
    TlsClient(std::unique_ptr<TlsContext> context, std::string host);
    std::unique_ptr<TlsContext> context;
    std::string host;
};

// Makes TLS server streams; their handshake() accepts.
class TlsServer : public StreamFactory {
public:
    static std::unique_ptr<TlsServer> create(const TlsSettings& settings, std::string& problem,
                                             std::string& warnings);
    ~TlsServer() override;

    std::unique_ptr<Stream> make(sys::OwnedHandle socket, std::string& problem) const override;

private:
    explicit TlsServer(std::unique_ptr<TlsContext> context);
    std::unique_ptr<TlsContext> context;
};

// HMAC-SHA256 of data under key (RFC 2104), for keyed hashes that must
// match across runs; here because every OpenSSL call is in one file.
void hmacSha256(std::string_view key, std::string_view data, unsigned char out[32]);

// The same under one key for many inputs: the key set up once. One thread.
class HmacSha256 {
public:
    explicit HmacSha256(std::string_view key);
    ~HmacSha256();
    HmacSha256(const HmacSha256&) = delete;
    HmacSha256& operator=(const HmacSha256&) = delete;
    void mac(std::string_view data, unsigned char out[32]) const;

private:
    struct State;
    std::unique_ptr<State> state;
    std::string key; // for the one-shot form, when the library gives no context
};
// size bytes from the system's cryptographic random source; false when it
// has none to give.
bool cryptoRandom(unsigned char* out, std::size_t size);
