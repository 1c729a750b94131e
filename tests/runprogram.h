#pragma once

// Runs a program as a user does, with what it reads on standard input,
// while the test's own listeners go on serving in its event loop: its exit
// status, standard output and standard error.

#include <QEventLoop>
#include <QProcess>
#include <QStringList>
#include <QTimer>

// Each member has an initializer, so that options that name only some of
// them draw no warning of those left out.
struct ProgramOptions {
    // Where it runs; where the test runs when empty.
    QString workingDirectory = {};
    // Its standard output goes to this file in place of out.
    QString outputFile = {};
    // How long it may take before it is killed.
    int limitMs = 30000;
};

// A run that did not end by itself in time has status -1 and nothing
// written; one that crashed, status -1 and what it wrote.
struct ProgramOutcome {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

inline ProgramOutcome runProgram(const QString& program, const QStringList& arguments,
                                 const QByteArray& input = {}, const ProgramOptions& options = {})
{
    QProcess process;
    process.setWorkingDirectory(options.workingDirectory);
    if (!options.outputFile.isEmpty())
        process.setStandardOutputFile(options.outputFile);
    process.start(program, arguments);
    if (!process.waitForStarted(5000))
        return {};
    process.write(input);
    process.closeWriteChannel();
    // The test's own loop goes on until the program ends or its time is up.
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(options.limitMs, &loop, &QEventLoop::quit);
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

#ifdef OBRANTIS_SEND
// obrantis-send, the program most tests run.
inline ProgramOutcome runSend(const QStringList& arguments, const QByteArray& input = {},
                              int limitMs = 30000)
{
    return runProgram(OBRANTIS_SEND, arguments, input, {.limitMs = limitMs});
}
#endif
