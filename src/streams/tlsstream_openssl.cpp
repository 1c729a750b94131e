// TLS streams on OpenSSL 3, the TLS library Debian maintains: the one file
// that calls it, client and server side. Every call whose failure changes
// what is checked or sent is checked, as openssl's own s_client does; a
// failure gives up the connection with the library's reason.

#include "tlsstream.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/core_names.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>

class TlsContext {
public:
    SSL_CTX* ctx = nullptr;
    bool verify = true;
    ~TlsContext() { SSL_CTX_free(ctx); }
};

namespace {

// A failure of the TLS library's own, as opposed to a socket call's: its
// reason is in the stream's failure text.
constexpr int TlsFailure = -1;

enum class Side { Client, Server };

// The library's reason for the last failure, emptied from its queue.
std::string libraryReason(Side side)
{
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0)
        return "the TLS connection failed";
    const char* peer = side == Side::Client ? "the server" : "the client";
    switch (ERR_GET_REASON(code)) {
    case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
        return "the server requires a client certificate";
    case SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE:
        return "the client sent no certificate";
    case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
    case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
        return side == Side::Client ? "the server refused the client certificate"
                                    : "the client refused the server's certificate";
    case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
        return side == Side::Client
                   ? "the server refused the handshake (it may require a client certificate)"
                   : "the client refused the handshake";
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_RECORD_LENGTH_MISMATCH:
    case SSL_R_PACKET_LENGTH_TOO_LONG:
    case SSL_R_HTTP_REQUEST:
    case SSL_R_UNEXPECTED_RECORD:
    case SSL_R_UNEXPECTED_MESSAGE:
        return std::string(peer) + " does not speak TLS";
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
        return std::string(peer) + " speaks no TLS version from 1.2 on";
    default:
        break;
    }
    const char* reason = ERR_reason_error_string(code);
    return std::string("TLS: ") + (reason ? reason : "failure");
}

// Why the peer's certificate was not accepted, in plain words.
std::string verifyReason(long result, Side side, const std::string& host)
{
    const std::string whose =
        side == Side::Client ? "the server's certificate" : "the client's certificate";
    const std::string detail = X509_verify_cert_error_string(result);
    switch (result) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        return whose + " is not issued by a trusted authority (" + detail + ")";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return whose + " is not for " + host;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return whose + " has expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return whose + " is not valid yet";
    default:
        return whose + " cannot be trusted (" + detail + ")";
    }
}

class TlsStream : public Stream {
public:
    TlsStream(sys::OwnedHandle socket, SSL* ssl, Side side, std::string host)
        : Stream(std::move(socket))
        , ssl(ssl)
        , side(side)
        , host(std::move(host))
    {
    }
    ~TlsStream() override { SSL_free(ssl); }

    sys::Result handshake() override
    {
        ERR_clear_error();
        errno = 0;
        const int result = side == Side::Client ? SSL_connect(ssl) : SSL_accept(ssl);
        if (result == 1)
            return {};
        return failed(result);
    }

    sys::Result write(const char* data, std::size_t size) override
    {
        ERR_clear_error();
        errno = 0;
        std::size_t written = 0;
        const int result = SSL_write_ex(ssl, data, size, &written);
        if (result == 1)
            return {sys::Result::Done, std::int64_t(written), 0};
        return failed(result);
    }

    sys::Result read(char* buffer, std::size_t size) override
    {
        ERR_clear_error();
        errno = 0;
        std::size_t got = 0;
        const int result = SSL_read_ex(ssl, buffer, size, &got);
        if (result == 1) {
            received = true;
            return {sys::Result::Done, std::int64_t(got), 0};
        }
        return failed(result);
    }

    sys::Result closeOrderly() override
    {
        // Not after a fatal error, nor before the handshake has finished:
        // the library forbids it then, and there is nothing to end.
        if (broken || !SSL_is_init_finished(ssl))
            return {};
        ERR_clear_error();
        errno = 0;
        const int result = SSL_shutdown(ssl);
        if (result >= 0)
            return {}; // sent; the peer's close_notify is not waited for
        return failed(result);
    }

    // The server asked for a client certificate and there was none to give.
    bool askedForCertificate = false;

    std::string failureText(const sys::Result& result) const override
    {
        return result.error == TlsFailure ? failure : Stream::failureText(result);
    }
    bool refusedInHandshake(const sys::Result& result) const override
    {
        return result.error == TlsFailure && !received;
    }

private:
    // Sorts a call's failure into the seam's kinds; anything but a wait
    // leaves the connection broken for TLS.
    sys::Result failed(int result)
    {
        const sys::Result sorted = sort(result);
        if (sorted.kind != sys::Result::WouldBlock)
            broken = true;
        return sorted;
    }

    sys::Result sort(int result)
    {
        using sys::Result;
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
                // A server that refuses the client after the handshake
                // (TLS 1.3 sends its alert once the client has finished its
                // side) closes at once, and the reset of that close can beat
                // the client's next write: the alert is still waiting to be
                // read, and it says why.
                if ((error == ECONNRESET || error == EPIPE) && !received && alertBeforeTheReset())
                    return {Result::Failed, 0, TlsFailure};
                return {Result::Closed, 0, error};
            }
            break;
        default:
            break;
        }
        const long verified = SSL_get_verify_result(ssl);
        if (verified != X509_V_OK) {
            ERR_clear_error();
            failure = verifyReason(verified, side, host);
        } else if (ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
            ERR_clear_error();
            if (refusedWithoutAWord())
                return {Result::Failed, 0, TlsFailure};
            // Closed without the TLS goodbye, as MLLP peers often close: the
            // end of the stream, as over plain TCP.
            return {Result::Closed, 0, 0};
        } else {
            failure = libraryReason(side);
        }
        return {Result::Failed, 0, TlsFailure};
    }

    // A server that asked for a client certificate, got none, and closed
    // before a byte came: that is why, though it said nothing (some close
    // before their alert has gone). True, with the reason in failure.
    bool refusedWithoutAWord()
    {
        if (!askedForCertificate || received)
            return false;
        failure = "the server requires a client certificate (it asked for one, and closed the "
                  "connection when none came)";
        return true;
    }

    // Reads what came before a reset; true, with the reason in failure,
    // when it was the peer's alert, or when the peer refused without one.
    bool alertBeforeTheReset()
    {
        ERR_clear_error();
        char buffer[256];
        std::size_t got = 0;
        for (int records = 0; records < 8; ++records) {
            const int result = SSL_read_ex(ssl, buffer, sizeof buffer, &got);
            if (result == 1)
                continue; // data before the alert: not an answer, read past
            if (SSL_get_error(ssl, result) != SSL_ERROR_SSL) {
                ERR_clear_error();
                return refusedWithoutAWord();
            }
            // The end came where the alert would have: no word of why.
            if (ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
                ERR_clear_error();
                return refusedWithoutAWord();
            }
            failure = libraryReason(side);
            return true;
        }
        return false;
    }

    SSL* ssl;
    Side side;
    std::string host;
    std::string failure;
    bool received = false;
    bool broken = false;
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

// A context for one side: TLS 1.2 or later, no passphrase prompt, writes
// that may be taken in part. Nothing, and problem says why, on failure.
std::unique_ptr<TlsContext> newContext(Side side, std::string& problem)
{
    auto context = std::make_unique<TlsContext>();
    context->ctx = SSL_CTX_new(side == Side::Client ? TLS_client_method() : TLS_server_method());
    if (!context->ctx || SSL_CTX_set_min_proto_version(context->ctx, TLS1_2_VERSION) != 1) {
        problem = "cannot set up TLS: " + libraryReason(side);
        return nullptr;
    }
    SSL_CTX_set_default_passwd_cb(context->ctx, noPassphrase);
    SSL_CTX_set_mode(context->ctx,
                     SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return context;
}

// The text of a PEM file, read before the library reads it, so that what
// is wrong with it is said in plain words: false, with the file's name and
// the system's reason, when it cannot be read.
bool readPem(const std::string& path, std::string& text, std::string& problem)
{
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        problem = "cannot read " + path + ": " + sys::errorText(errno != 0 ? errno : EIO);
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        problem = "cannot read " + path + ": " + sys::errorText(errno != 0 ? errno : EIO);
        return false;
    }
    return true;
}

// What a file of certificates must hold, or why it does not, in words.
bool holdsCertificates(const std::string& path, std::string& problem)
{
    std::string text;
    if (!readPem(path, text, problem))
        return false;
    if (text.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
        problem = path + " holds no certificate in PEM form (-----BEGIN CERTIFICATE-----)";
        return false;
    }
    return true;
}

// What a key file must hold: a key, not encrypted (no passphrase is ever
// asked for). keyGiven: the key has a file of its own (--key).
bool holdsKey(const std::string& path, bool keyGiven, std::string& problem)
{
    std::string text;
    if (!readPem(path, text, problem))
        return false;
    if (text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos
        || text.find("Proc-Type: 4,ENCRYPTED") != std::string::npos) {
        problem = "the key " + path
                  + " is encrypted, and no passphrase is asked for: give the key unencrypted "
                    "(openssl pkey -in "
                  + path + " -out plain.key), readable by its owner alone";
        return false;
    }
    if (text.find("PRIVATE KEY-----") == std::string::npos) {
        problem = keyGiven ? path + " holds no private key in PEM form"
                           : "the certificate file " + path
                                 + " holds no key: give the key's file with --key";
        return false;
    }
    return true;
}

// Loads this side's certificate and key; warns when others can read the key.
bool useCertificate(SSL_CTX* ctx, Side side, const TlsSettings& settings, std::string& problem,
                    std::string& warnings)
{
    const std::string& keyFile = settings.keyFile.empty() ? settings.certFile : settings.keyFile;
    if (!holdsCertificates(settings.certFile, problem)
        || !holdsKey(keyFile, !settings.keyFile.empty(), problem))
        return false;
    if (const sys::Result mode = sys::fileMode(keyFile); mode.done() && (mode.value & 077)) {
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", unsigned(mode.value));
        warnings += "the key file " + keyFile + " can be read by others than its owner (mode "
                    + octal + ")\n";
    }
    if (SSL_CTX_use_certificate_chain_file(ctx, settings.certFile.c_str()) != 1) {
        problem = "cannot read the certificate " + settings.certFile + ": " + libraryReason(side);
        return false;
    }
    const bool keyRead = SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) == 1;
    if (!keyRead && ERR_GET_REASON(ERR_peek_last_error()) != X509_R_KEY_VALUES_MISMATCH) {
        problem = "cannot read the key " + keyFile + ": " + libraryReason(side);
        return false;
    }
    if (!keyRead || SSL_CTX_check_private_key(ctx) != 1) {
        ERR_clear_error();
        problem = "the key " + keyFile + " does not belong to the certificate " + settings.certFile;
        return false;
    }
    return true;
}

// A connection's TLS object over the socket; nothing, and problem says why,
// on failure.
SSL* newConnection(const TlsContext& context, const sys::OwnedHandle& socket, Side side,
                   std::string& problem)
{
    SSL* ssl = SSL_new(context.ctx);
    if (!ssl || SSL_set_fd(ssl, socket.handle()) != 1) {
        problem = "cannot set up TLS for the connection: " + libraryReason(side);
        SSL_free(ssl);
        return nullptr;
    }
    return ssl;
}

} // namespace

TlsClient::TlsClient(std::unique_ptr<TlsContext> context, std::string host)
    : context(std::move(context))
    , host(std::move(host))
{
}

TlsClient::~TlsClient() = default;

std::unique_ptr<TlsClient> TlsClient::create(const TlsSettings& settings, const std::string& host,
                                             std::string& problem, std::string& warnings)
{
    std::unique_ptr<TlsContext> context = newContext(Side::Client, problem);
    if (!context)
        return nullptr;
    SSL_CTX* ctx = context->ctx;
    context->verify = settings.verify;
    if (settings.verify) {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        if (!settings.caFile.empty() && !holdsCertificates(settings.caFile, problem))
            return nullptr;
        const bool loaded =
            settings.caFile.empty()
                ? SSL_CTX_set_default_verify_paths(ctx) == 1
                : SSL_CTX_load_verify_locations(ctx, settings.caFile.c_str(), nullptr) == 1;
        if (!loaded) {
            problem = (settings.caFile.empty() ? "cannot read the system's trust store"
                                               : "cannot read " + settings.caFile)
                      + ": " + libraryReason(Side::Client);
            return nullptr;
        }
    } else {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    }
    if (settings.certFile.empty())
        SSL_CTX_set_client_cert_cb(ctx, noClientCertificate);
    else if (!useCertificate(ctx, Side::Client, settings, problem, warnings))
        return nullptr;
    return std::unique_ptr<TlsClient>(new TlsClient(std::move(context), host));
}

std::unique_ptr<Stream> TlsClient::make(sys::OwnedHandle socket, std::string& problem) const
{
    SSL* ssl = newConnection(*context, socket, Side::Client, problem);
    if (!ssl)
        return nullptr;
    auto stream = std::make_unique<TlsStream>(std::move(socket), ssl, Side::Client, host);
    const bool isAddress = sys::numericEndpoint(host, 0).has_value();
    bool set = true;
    if (context->verify) {
        // The certificate must name what the user named: the address, or
        // the host name. A check that could not be set up must not pass.
        X509_VERIFY_PARAM* check = SSL_get0_param(ssl);
        X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        set = isAddress ? X509_VERIFY_PARAM_set1_ip_asc(check, host.c_str()) == 1
                        : X509_VERIFY_PARAM_set1_host(check, host.c_str(), 0) == 1;
    }
    // The server's name, for servers with several: never an address.
    if (set && !isAddress)
        set = SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
    if (!set) {
        problem = "cannot set up the check of the server's name " + host + ": "
                  + libraryReason(Side::Client);
        return nullptr;
    }
    // The certificate callback finds the stream through it: without it, the
    // reason a server gives for closing would be lost.
    const int appError = sys::seldomFailure(sys::Seldom::TlsAppData);
    if (appError != 0 || SSL_set_app_data(ssl, stream.get()) != 1) {
        problem = "cannot set up TLS for the connection: "
                  + (appError != 0 ? sys::errorText(appError) : libraryReason(Side::Client));
        return nullptr;
    }
    return stream;
}

TlsServer::TlsServer(std::unique_ptr<TlsContext> context)
    : context(std::move(context))
{
}

TlsServer::~TlsServer() = default;

std::unique_ptr<TlsServer> TlsServer::create(const TlsSettings& settings, std::string& problem,
                                             std::string& warnings)
{
    std::unique_ptr<TlsContext> context = newContext(Side::Server, problem);
    if (!context)
        return nullptr;
    SSL_CTX* ctx = context->ctx;
    if (!useCertificate(ctx, Side::Server, settings, problem, warnings))
        return nullptr;
    if (!settings.caFile.empty()) {
        if (!holdsCertificates(settings.caFile, problem))
            return nullptr;
        // Mutual TLS: a client certificate from these authorities, or no
        // connection. The authorities' names go to the client as a hint.
        static const unsigned char sessionContext[] = "obrantis-listen";
        STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(settings.caFile.c_str());
        if (SSL_CTX_load_verify_locations(ctx, settings.caFile.c_str(), nullptr) != 1 || !names
            || SSL_CTX_set_session_id_context(ctx, sessionContext, sizeof sessionContext - 1)
                   != 1) {
            sk_X509_NAME_pop_free(names, X509_NAME_free);
            problem = "cannot read " + settings.caFile + ": " + libraryReason(Side::Server);
            return nullptr;
        }
        SSL_CTX_set_client_CA_list(ctx, names);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    return std::unique_ptr<TlsServer>(new TlsServer(std::move(context)));
}

std::unique_ptr<Stream> TlsServer::make(sys::OwnedHandle socket, std::string& problem) const
{
    SSL* ssl = newConnection(*context, socket, Side::Server, problem);
    if (!ssl)
        return nullptr;
    return std::make_unique<TlsStream>(std::move(socket), ssl, Side::Server, std::string());
}

void hmacSha256(std::string_view key, std::string_view data, unsigned char out[32])
{
    // A key of no bytes is still a key to HMAC: a pointer that is not null.
    static const unsigned char none = 0;
    unsigned int size = 32;
    if (!HMAC(EVP_sha256(), key.empty() ? static_cast<const void*>(&none) : key.data(),
              int(key.size()), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
              out, &size)
        || size != 32)
        std::fill(out, out + 32, 0);
}

bool cryptoRandom(unsigned char* out, std::size_t size)
{
    return RAND_bytes(out, int(size)) == 1;
}

// OpenSSL 3's MAC context, keyed once: EVP_MAC_init with no key again starts
// a new MAC under the key it holds.
struct HmacSha256::State {
    EVP_MAC* mac = nullptr;
    EVP_MAC_CTX* ctx = nullptr;
    ~State()
    {
        EVP_MAC_CTX_free(ctx);
        EVP_MAC_free(mac);
    }
};

HmacSha256::HmacSha256(std::string_view key)
    : state(std::make_unique<State>())
    , key(key)
{
    static const unsigned char none = 0;
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0),
                                 OSSL_PARAM_construct_end()};
    state->mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    state->ctx = state->mac ? EVP_MAC_CTX_new(state->mac) : nullptr;
    if (state->ctx
        && EVP_MAC_init(state->ctx,
                        key.empty() ? &none : reinterpret_cast<const unsigned char*>(key.data()),
                        key.size(), params)
               != 1) {
        EVP_MAC_CTX_free(state->ctx);
        state->ctx = nullptr;
    }
}

HmacSha256::~HmacSha256() = default;

void HmacSha256::mac(std::string_view data, unsigned char out[32]) const
{
    std::size_t size = 0;
    if (!state->ctx || EVP_MAC_init(state->ctx, nullptr, 0, nullptr) != 1
        || EVP_MAC_update(state->ctx, reinterpret_cast<const unsigned char*>(data.data()),
                          data.size())
               != 1
        || EVP_MAC_final(state->ctx, out, &size, 32) != 1 || size != 32)
        hmacSha256(key, data, out);
}
