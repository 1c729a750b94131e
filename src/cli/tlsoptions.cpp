#include "tlsoptions.h"

#include "commandline.h"
#include "console.h"

namespace {

QCommandLineOption tlsOption(TlsSide side)
{
    return side == TlsSide::Client
               ? QCommandLineOption("tls", "Run each connection inside TLS (1.2 or later); the "
                                           "server's certificate is checked against the system's "
                                           "trust store and must name HOST.")
               : QCommandLineOption("tls", "Serve MLLP inside TLS (1.2 or later); needs --cert.");
}

QCommandLineOption caOption(TlsSide side)
{
    return side == TlsSide::Client
               ? QCommandLineOption("ca",
                                    "With --tls, trust the authorities in FILE (PEM) instead of "
                                    "the system's trust store.",
                                    "FILE")
               : QCommandLineOption("ca",
                                    "With --tls, require a client certificate issued by the "
                                    "authorities in FILE (PEM).",
                                    "FILE");
}

QCommandLineOption certOption(TlsSide side)
{
    return QCommandLineOption("cert",
                              side == TlsSide::Client
                                  ? "With --tls, present the client certificate in FILE (PEM)."
                                  : "With --tls, the server's certificate (PEM).",
                              "FILE");
}

} // namespace

TlsOptions::TlsOptions(TlsSide side)
    : side(side)
    , tls(tlsOption(side))
    , ca(caOption(side))
    , cert(certOption(side))
    , key("key",
          "The key of the certificate (PEM, not encrypted), when it is not in the --cert file.",
          "FILE")
    , insecure("insecure", "With --tls, do not check the server's certificate at all: for a "
                           "test bench only.")
{
}

void TlsOptions::addTo(OptionParser& parser) const
{
    parser.addOptions({tls, ca, cert, key});
    if (side == TlsSide::Client)
        parser.addOption(insecure);
}

QString TlsOptions::read(const QCommandLineParser& parser, TlsChoice& choice) const
{
    choice.on = parser.isSet(tls);
    choice.settings.caFile = parser.value(ca).toStdString();
    choice.settings.certFile = parser.value(cert).toStdString();
    choice.settings.keyFile = parser.value(key).toStdString();
    choice.settings.verify = side == TlsSide::Server || !parser.isSet(insecure);
    if (!choice.on) {
        for (const QCommandLineOption* tlsOnly : {&ca, &cert, &key, &insecure})
            if ((side == TlsSide::Client || tlsOnly != &insecure) && parser.isSet(*tlsOnly))
                return "--" + tlsOnly->names().first() + " goes with --tls";
        return {};
    }
    if (side == TlsSide::Server && choice.settings.certFile.empty())
        return "--tls needs the server's certificate: --cert FILE";
    if (parser.isSet(key) && !parser.isSet(cert))
        return "--key goes with --cert";
    return {};
}

std::unique_ptr<StreamFactory> makeStreams(const TlsChoice& choice, TlsSide side,
                                           const std::string& host, Console& console)
{
    if (!choice.on)
        return std::make_unique<PlainStreams>();
    std::string problem;
    std::string warnings;
    std::unique_ptr<StreamFactory> streams;
    if (side == TlsSide::Client)
        streams = TlsClient::create(choice.settings, host, problem, warnings);
    else
        streams = TlsServer::create(choice.settings, problem, warnings);
    console.warn(warnings);
    if (!choice.settings.verify)
        console.complain("warning: --insecure: the server's certificate is not checked; "
                         "anyone between here and the server can read and change what goes "
                         "over the connection");
    if (!streams)
        console.complain(problem);
    return streams;
}
