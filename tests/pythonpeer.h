#pragma once

// The Python fixtures beside the tests, on a stack that is not ours
// (Debian's python3-hl7, Python's ssl module): a peer that says its port,
// and the TLS tests' certificates.

#include "runprogram.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

// A fixture script (hl7_listener.py, tls_fixture.py) running as a peer: it
// prints "PORT <n>" once it listens, then a line for each thing it saw.
class PythonPeer {
public:
    // Waits at most limitMs for the port.
    explicit PythonPeer(const QString& script, const QStringList& arguments = {},
                        int limitMs = 20000)
    {
        process.start("/usr/bin/python3", QStringList{QFINDTESTDATA(script)} + arguments);
        const QByteArray first = line(limitMs);
        if (first.startsWith("PORT "))
            port = QString::fromLatin1(first.mid(5));
    }
    ~PythonPeer()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    PythonPeer(const PythonPeer&) = delete;
    PythonPeer& operator=(const PythonPeer&) = delete;

    // Where it listens; empty when it said no port.
    QString target() const { return port.isEmpty() ? QString() : "127.0.0.1:" + port; }

    // Its next line, trimmed, waited for at most limitMs while the test's
    // own loop goes on; empty when none came.
    QByteArray line(int limitMs = 5000)
    {
        QElapsedTimer clock;
        clock.start();
        while (!process.canReadLine() && process.state() != QProcess::NotRunning
               && clock.elapsed() < limitMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            process.waitForReadyRead(10);
        }
        return process.canReadLine() ? process.readLine().trimmed() : QByteArray();
    }

    QProcess process;
    QString port;
};

// Certificates from the TLS tests' own fixture, made in folder: the
// authority (ca), the server's (server), a client's (client) and the others
// tls_fixture.py names, each NAME.pem with NAME.key. Status 0 when made.
inline ProgramOutcome makeCertificates(const QString& folder)
{
    return runProgram("/usr/bin/python3", {QFINDTESTDATA("tls_fixture.py"), "certs", folder}, {},
                      {.limitMs = 60000});
}
