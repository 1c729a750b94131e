// The TLS stream on OpenSSL 3, the TLS library Debian maintains: the one file
// that calls it.

#include "tlsstream.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

struct TlsClient::Context {
    SSL_CTX* ctx = nullptr;
    bool verify = true;
    ~Context() { SSL_CTX_free(ctx); }
};

namespace {

// A failure of the TLS library's own, as opposed to a socket call's: its
// reason is in the stream's failure text.
constexpr int TlsFailure = -1;

// The library's reason for the last failure, emptied from its queue.
std::string libraryReason()
{
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0)
        return "the TLS connection failed";
    switch (ERR_GET_REASON(code)) {
    case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
        return "the server requires a client certificate";
    case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
    case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
        return "the server refused the client certificate";
    case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
        return "the server refused the handshake (it may require a client certificate)";
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_RECORD_LENGTH_MISMATCH:
    case SSL_R_PACKET_LENGTH_TOO_LONG:
        return "the server does not speak TLS";
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
        return "the server speaks no TLS version from 1.2 on";
    default:
        break;
    }
    const char* reason = ERR_reason_error_string(code);
    return std::string("TLS: ") + (reason ? reason : "failure");
}

// Why the server's certificate was not accepted, in plain words.
std::string verifyReason(long result, const std::string& host)
{
    const std::string detail = X509_verify_cert_error_string(result);
    switch (result) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        return "the server's certificate is not issued by a trusted authority (" + detail + ")";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return "the server's certificate is not for " + host;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return "the server's certificate has expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return "the server's certificate is not valid yet";
    default:
        return "the server's certificate cannot be trusted (" + detail + ")";
    }
}

class TlsStream : public Stream {
public:
    TlsStream(socketapi::Socket socket, SSL* ssl, std::string host)
        : Stream(std::move(socket))
        , ssl(ssl)
        , host(std::move(host))
    {
    }
    ~TlsStream() override { SSL_free(ssl); }

    socketapi::Result open() override
    {
        ERR_clear_error();
        errno = 0;
        const int result = SSL_connect(ssl);
        if (result == 1)
            return {};
        return failed(result);
    }

    socketapi::Result write(const char* data, std::size_t size) override
    {
        ERR_clear_error();
        errno = 0;
        std::size_t written = 0;
        const int result = SSL_write_ex(ssl, data, size, &written);
        if (result == 1)
            return {socketapi::Result::Done, std::int64_t(written), 0};
        return failed(result);
    }

    socketapi::Result read(char* buffer, std::size_t size) override
    {
        ERR_clear_error();
        errno = 0;
        std::size_t got = 0;
        const int result = SSL_read_ex(ssl, buffer, size, &got);
        if (result == 1) {
            received = true;
            return {socketapi::Result::Done, std::int64_t(got), 0};
        }
        return failed(result);
    }

    // The server asked for a client certificate and there was none to give.
    bool askedForCertificate = false;

    std::string failureText(const socketapi::Result& result) const override
    {
        return result.error == TlsFailure ? failure : Stream::failureText(result);
    }

private:
    // Sorts a call's failure into socketapi's kinds.
    socketapi::Result failed(int result)
    {
        using socketapi::Result;
        switch (SSL_get_error(ssl, result)) {
        case SSL_ERROR_WANT_READ:
            want = Want::Read;
            return {Result::WouldBlock, 0, 0};
        case SSL_ERROR_WANT_WRITE:
            want = Want::Write;
            return {Result::WouldBlock, 0, 0};
        case SSL_ERROR_ZERO_RETURN:
            // The peer's close_notify: the end of the stream.
            return {Result::Closed, 0, 0};
        case SSL_ERROR_SYSCALL:
            if (ERR_peek_last_error() == 0) {
                const int error = errno;
                // The socket's own error, or its end without a word.
                if (error == EAGAIN || error == EWOULDBLOCK)
                    return {Result::WouldBlock, 0, 0};
                return {Result::Closed, 0, error};
            }
            break;
        default:
            break;
        }
        const long verified = SSL_get_verify_result(ssl);
        if (verified != X509_V_OK) {
            ERR_clear_error();
            failure = verifyReason(verified, host);
        } else if (ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
            ERR_clear_error();
            // A server that asked for a client certificate, got none, and
            // closed before a byte came: that is why, though it said nothing.
            if (askedForCertificate && !received) {
                failure = "the server requires a client certificate (it asked for one, and "
                          "closed the connection when none came)";
                return {Result::Failed, 0, TlsFailure};
            }
            // Closed without the TLS goodbye, as MLLP peers often close: the
            // end of the stream, as over plain TCP.
            return {Result::Closed, 0, 0};
        } else {
            failure = libraryReason();
        }
        return {Result::Failed, 0, TlsFailure};
    }

    SSL* ssl;
    std::string host;
    std::string failure;
    bool received = false;
};

// Called when the server asks for a client certificate and none is set:
// none is sent, and the stream remembers that it was asked.
int noClientCertificate(SSL* ssl, X509**, EVP_PKEY**)
{
    if (auto* stream = static_cast<TlsStream*>(SSL_get_app_data(ssl)))
        stream->askedForCertificate = true;
    return 0;
}

// The key and certificates are never asked a passphrase for at a terminal.
int noPassphrase(char*, int, int, void*)
{
    return 0;
}

} // namespace

TlsClient::TlsClient(std::unique_ptr<Context> context)
    : context(std::move(context))
{
}

TlsClient::~TlsClient() = default;

std::unique_ptr<TlsClient> TlsClient::create(const TlsSettings& settings, std::string& problem,
                                             std::string& warnings)
{
    auto context = std::make_unique<Context>();
    context->verify = settings.verify;
    context->ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX* ctx = context->ctx;
    const auto fail = [&](const std::string& what) {
        problem = what + ": " + libraryReason();
        return nullptr;
    };
    if (!ctx)
        return fail("cannot set up TLS");
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_default_passwd_cb(ctx, noPassphrase);
    // Writes may be taken in part and go on from where they stopped.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (settings.verify) {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        const bool loaded =
            settings.caFile.empty()
                ? SSL_CTX_set_default_verify_paths(ctx) == 1
                : SSL_CTX_load_verify_locations(ctx, settings.caFile.c_str(), nullptr) == 1;
        if (!loaded)
            return fail(settings.caFile.empty() ? "cannot read the system's trust store"
                                                : "cannot read " + settings.caFile);
    } else {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    }
    if (settings.certFile.empty())
        SSL_CTX_set_client_cert_cb(ctx, noClientCertificate);
    if (!settings.certFile.empty()) {
        const std::string& keyFile =
            settings.keyFile.empty() ? settings.certFile : settings.keyFile;
        struct stat status {};
        if (::stat(keyFile.c_str(), &status) == 0 && (status.st_mode & (S_IRWXG | S_IRWXO))) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", unsigned(status.st_mode & 07777));
            warnings += "the key file " + keyFile + " can be read by others than its owner (mode "
                        + mode + ")\n";
        }
        if (SSL_CTX_use_certificate_chain_file(ctx, settings.certFile.c_str()) != 1)
            return fail("cannot read the certificate " + settings.certFile);
        if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
            return fail("cannot read the key " + keyFile);
        if (SSL_CTX_check_private_key(ctx) != 1)
            return fail("the key " + keyFile + " does not belong to " + settings.certFile);
    }
    return std::unique_ptr<TlsClient>(new TlsClient(std::move(context)));
}

std::unique_ptr<Stream> TlsClient::open(socketapi::Socket socket, const std::string& host) const
{
    SSL* ssl = SSL_new(context->ctx);
    if (!ssl)
        return nullptr;
    SSL_set_fd(ssl, socket.handle());
    unsigned char address[16];
    const bool isAddress = inet_pton(AF_INET, host.c_str(), address) == 1
                           || inet_pton(AF_INET6, host.c_str(), address) == 1;
    if (context->verify) {
        // The certificate must name what the user named: the address, or
        // the host name.
        X509_VERIFY_PARAM* check = SSL_get0_param(ssl);
        X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (isAddress)
            X509_VERIFY_PARAM_set1_ip_asc(check, host.c_str());
        else
            X509_VERIFY_PARAM_set1_host(check, host.c_str(), 0);
    }
    // The server's name, for servers with several: never an address.
    if (!isAddress)
        SSL_set_tlsext_host_name(ssl, host.c_str());
    auto stream = std::make_unique<TlsStream>(std::move(socket), ssl, host);
    SSL_set_app_data(ssl, stream.get());
    return stream;
}
