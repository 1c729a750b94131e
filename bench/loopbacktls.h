#pragma once

// TLS on loopback for the bench: a certificate for 127.0.0.1 made in
// memory, and a listener with a thread a connection that answers each MLLP
// frame, as the plain listener does, inside TLS (OpenSSL, blocking). Every
// OpenSSL call is checked: a failure ends the bench with the library's
// reason.

#include "loopback.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <fcntl.h>
#include <string>

// A certificate for 127.0.0.1, its own authority, made in memory with its
// key; written as PEM for the programs that take files.
class LoopbackCertificate {
public:
    LoopbackCertificate()
        : key(EVP_EC_gen("P-256"))
        , certificate(X509_new())
    {
        check(key && certificate, "a key and certificate");
        X509_NAME* name = X509_get_subject_name(certificate);
        check(ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1) == 1
                  && X509_gmtime_adj(X509_getm_notBefore(certificate), -3600)
                  && X509_gmtime_adj(X509_getm_notAfter(certificate), 86400)
                  && X509_set_pubkey(certificate, key) == 1 && name
                  && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                                reinterpret_cast<const unsigned char*>("127.0.0.1"),
                                                -1, -1, 0)
                         == 1
                  && X509_set_issuer_name(certificate, name) == 1,
              "the certificate's fields");
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, certificate, certificate, nullptr, nullptr, 0);
        for (const auto& [nid, value] : {std::pair(NID_subject_alt_name, "IP:127.0.0.1"),
                                         std::pair(NID_basic_constraints, "critical,CA:TRUE")}) {
            X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
            check(extension && X509_add_ext(certificate, extension, -1) == 1,
                  "the certificate's extensions");
            X509_EXTENSION_free(extension);
        }
        check(X509_sign(certificate, key, EVP_sha256()) > 0, "the signature");
    }
    ~LoopbackCertificate()
    {
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
    LoopbackCertificate(const LoopbackCertificate&) = delete;
    LoopbackCertificate& operator=(const LoopbackCertificate&) = delete;

    // The certificate, and (unless keyFile is empty) its key, unencrypted.
    void write(const std::string& certificateFile, const std::string& keyFile = {}) const
    {
        std::FILE* out = std::fopen(certificateFile.c_str(), "w");
        if (!out || PEM_write_X509(out, certificate) != 1 || std::fclose(out) != 0)
            die(certificateFile.c_str());
        if (keyFile.empty())
            return;
        // Its owner's alone, as a key file should be.
        const int fd = ::open(keyFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        out = fd < 0 ? nullptr : ::fdopen(fd, "w");
        if (!out || PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) != 1
            || std::fclose(out) != 0)
            die(keyFile.c_str());
    }

    // Stops the bench with the library's reason unless done.
    static void check(bool done, const char* what)
    {
        if (done)
            return;
        char reason[256];
        ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
        std::fprintf(stderr, "bench: TLS: %s: %s\n", what, reason);
        std::exit(2);
    }

    EVP_PKEY* key;
    X509* certificate;
};

class LoopbackTlsListener {
public:
    // Writes the certificate, which clients are to trust, to certificateFile.
    explicit LoopbackTlsListener(const std::string& certificateFile)
        : context(SSL_CTX_new(TLS_server_method()))
        , listener([this](int fd) { answerOverTls(fd); })
    {
        check(context && SSL_CTX_use_certificate(context, made.certificate) == 1
                  && SSL_CTX_use_PrivateKey(context, made.key) == 1,
              "the listener's context");
        made.write(certificateFile);
    }
    ~LoopbackTlsListener() { SSL_CTX_free(context); }

    std::uint16_t port() const { return listener.port; }
    std::string ack;

private:
    static void check(bool done, const char* what) { LoopbackCertificate::check(done, what); }

    void answerOverTls(int fd)
    {
        SSL* ssl = SSL_new(context);
        check(ssl && SSL_set_fd(ssl, fd) == 1, "a TLS connection");
        // A client that fails its handshake or goes is its own affair: the
        // figure it belongs to says so.
        if (SSL_accept(ssl) == 1) {
            FrameReader reader;
            char buffer[65536];
            for (;;) {
                const int got = SSL_read(ssl, buffer, sizeof buffer);
                if (got <= 0)
                    break;
                for (int n = framesEnded(reader, std::string_view(buffer, std::size_t(got))); n > 0;
                     --n)
                    if (SSL_write(ssl, ack.data(), int(ack.size())) <= 0)
                        n = 0;
            }
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ERR_clear_error();
    }

    LoopbackCertificate made;
    SSL_CTX* context;
    LoopbackListener listener;
};
