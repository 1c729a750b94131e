#pragma once

// A TLS listener for the benchmarks: a certificate for 127.0.0.1 made in
// memory, and a thread a connection that answers each MLLP frame, as the
// plain listener does, inside TLS (OpenSSL, blocking).

#include "peer.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <string>

class TlsPeer {
public:
    // Writes the certificate, which clients are to trust, to certificateFile.
    explicit TlsPeer(const std::string& certificateFile)
        : context(SSL_CTX_new(TLS_server_method()))
        , peer([this](int fd) { serve(fd); })
    {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* certificate = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
        X509_set_pubkey(certificate, key);
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(certificate, name);
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, certificate, certificate, nullptr, nullptr, 0);
        for (const auto& [nid, value] : {std::pair(NID_subject_alt_name, "IP:127.0.0.1"),
                                         std::pair(NID_basic_constraints, "critical,CA:TRUE")}) {
            X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
            X509_add_ext(certificate, extension, -1);
            X509_EXTENSION_free(extension);
        }
        X509_sign(certificate, key, EVP_sha256());
        SSL_CTX_use_certificate(context, certificate);
        SSL_CTX_use_PrivateKey(context, key);
        std::FILE* out = std::fopen(certificateFile.c_str(), "w");
        PEM_write_X509(out, certificate);
        std::fclose(out);
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
    ~TlsPeer() { SSL_CTX_free(context); }

    std::uint16_t port() const { return peer.port; }
    std::string ack;

private:
    void serve(int fd)
    {
        SSL* ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            FrameReader reader;
            char buffer[65536];
            for (;;) {
                const int got = SSL_read(ssl, buffer, sizeof buffer);
                if (got <= 0)
                    break;
                for (int n = framesEnded(reader, std::string_view(buffer, std::size_t(got))); n > 0;
                     --n)
                    SSL_write(ssl, ack.data(), int(ack.size()));
            }
        }
        SSL_free(ssl);
        ERR_clear_error();
    }

    SSL_CTX* context;
    LoopbackPeer peer;
};
