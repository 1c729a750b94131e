#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <csignal>
#include <cstdint>
#include <functional>

// obrantis-listen running with the given options, on 127.0.0.1 at a port
// the system picks unless told where, and what it wrote.
class ListenProcess {
public:
    // inChild: run in the child before the program starts (its limits).
    explicit ListenProcess(const QStringList& options, const QString& where = "127.0.0.1:0",
                           const std::function<void()>& inChild = {})
    {
        if (inChild)
            process.setChildProcessModifier(inChild);
        process.start(OBRANTIS_LISTEN, options + QStringList{where});
        if (!process.waitForStarted(5000))
            qFatal("obrantis-listen did not start");
        // Its first line names the port, after any warnings of the start.
        const QRegularExpression listening("(?:^|\n)listening on (\\S+):(\\d+)\n");
        QElapsedTimer clock;
        clock.start();
        QRegularExpressionMatch found;
        while (!(found = listening.match(QString::fromUtf8(err))).hasMatch()
               && process.state() != QProcess::NotRunning && clock.elapsed() < 10000) {
            process.waitForReadyRead(100);
            err += process.readAllStandardError();
        }
        if (!found.hasMatch())
            qFatal("obrantis-listen said: %s", err.constData());
        port = found.captured(2).toUShort();
    }
    ~ListenProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    QString target() const { return "127.0.0.1:" + QString::number(port); }

    // Ends it with a signal; its exit status, and all it wrote.
    int stop(int signal = SIGTERM)
    {
        // (Not when it has ended already: a pid of 0 is the test's own group.)
        if (process.processId() > 0)
            ::kill(pid_t(process.processId()), signal);
        return finish();
    }
    int finish(int limitMs = 15000)
    {
        if (process.state() != QProcess::NotRunning && !process.waitForFinished(limitMs))
            return -1;
        gather();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    // What it has written so far.
    void gather()
    {
        err += process.readAllStandardError();
        out += process.readAllStandardOutput();
    }

    QProcess process;
    std::uint16_t port = 0;
    QByteArray err;
    QByteArray out;
};
