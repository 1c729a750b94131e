#pragma once

// Runs obrantis-send as a user does, while the test's own listeners go on
// serving in its event loop: its exit status, standard output and error.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

struct SendOutcome {
    int status = -1; // -1 when it did not end by itself in time
    QByteArray out;
    QByteArray err;
};

inline SendOutcome runSend(const QStringList& arguments, const QByteArray& input = {},
                           int limitMs = 30000)
{
    QProcess process;
    process.start(OBRANTIS_SEND, arguments);
    if (!process.waitForStarted(5000))
        return {};
    process.write(input);
    process.closeWriteChannel();
    QElapsedTimer clock;
    clock.start();
    while (process.state() != QProcess::NotRunning && clock.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}
