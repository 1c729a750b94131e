#include "harness.h"

#include "procstatus.h"
#include "table.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What the go-between reports of the program it ran.
struct Outcome {
    int status = 0;
    rusage usage{};
};

// Runs the program as the child of a go-between process, which waits for
// it and reports its exit status and rusage through report. The program's
// pid goes first, once it has exec'd (until then its memory is a copy of
// ours).
pid_t spawn(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err, int report)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t between = ::fork();
    if (between != 0)
        return between;
    int execed[2];
    if (::pipe2(execed, O_CLOEXEC) != 0)
        ::_exit(127);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(::fileno(out), STDOUT_FILENO);
        ::dup2(::fileno(err), STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(execed[1]);
    char byte;
    while (::read(execed[0], &byte, 1) < 0 && errno == EINTR) {
    }
    [[maybe_unused]] ssize_t written = ::write(report, &child, sizeof child);
    Outcome outcome;
    while (::wait4(child, &outcome.status, 0, &outcome.usage) < 0 && errno == EINTR) {
    }
    written = ::write(report, &outcome, sizeof outcome);
    ::_exit(0);
}

std::string readAll(std::FILE* file)
{
    std::string text;
    std::rewind(file);
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, got);
    std::fclose(file);
    return text;
}

} // namespace

Measured measure(const std::vector<std::string>& arguments, Output output, Failure failure)
{
    std::FILE* out = output == Output::Keep ? std::tmpfile() : std::fopen("/dev/null", "w+");
    std::FILE* err = std::tmpfile();
    int report[2];
    if (!out || !err || ::pipe(report) != 0) {
        std::perror("bench: measure");
        std::exit(2);
    }
    const auto start = Clock::now();
    const pid_t between = spawn(arguments, out, err, report[1]);
    ::close(report[1]);
    pid_t child = 0;
    if (between < 0 || ::read(report[0], &child, sizeof child) != sizeof child) {
        std::perror("bench: starting a program");
        std::exit(2);
    }
    Measured run;
    Outcome outcome;
    const auto deadline = Clock::now() + std::chrono::minutes(3);
    for (;;) {
        run.peakKiB = std::max(run.peakKiB, statusKiB(std::to_string(child), "VmHWM"));
        pollfd done{report[0], POLLIN, 0};
        if (::poll(&done, 1, 10) > 0) {
            if (::read(report[0], &outcome, sizeof outcome) != sizeof outcome) {
                std::fprintf(stderr, "bench: the go-between of %s said nothing\n",
                             arguments[0].c_str());
                std::exit(2);
            }
            break;
        }
        if (Clock::now() > deadline)
            ::kill(child, SIGKILL);
    }
    run.wallMillis = millis(Clock::now() - start);
    ::close(report[0]);
    ::waitpid(between, nullptr, 0);
    const int status = outcome.status;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    const rusage& usage = outcome.usage;
    run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                     + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (output == Output::Keep)
        run.out = readAll(out);
    else
        std::fclose(out);
    run.err = readAll(err);
    if (run.status != 0 && failure == Failure::Ends) {
        std::fprintf(stderr, "bench: %s failed (%d): %s\n", arguments[0].c_str(), run.status,
                     run.err.c_str());
        std::exit(2);
    }
    return run;
}
