// Obrantis's benchmarks. Each figure is measured against a baseline in the
// same run, on the same machine, so that the ratio holds on a shared and
// noisy machine where absolute times do not. Prints a table and exits
// non-zero when a target is missed. The window is driven through its own
// widgets and handlers, as a click would.

#include "Unit1.h"
#include "clientsocket.h"
#include "errorbox.h"
#include "program.h"
#include "errors.h"
#include "framereader.h"
#include "histogram.h"
#include "baselines.h"
#include "tally.h"
#include "mllp.h"
#include "peer.h"
#include "tlspeer.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <functional>
#include <chrono>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double millis(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Row {
    std::string figure;
    std::string ours;
    std::string baseline;
    double ratio;
    std::string target;
    // Empty for a figure given as information, without a target.
    std::string met;
};
std::vector<Row> rows;

// Ours against the baseline; the target is a limit on the ratio, from above
// (at most limit times the baseline) or, for rates, from below.
void report(const std::string& figure, double ours, double baseline, double limit,
            const std::string& unit = "ms", bool atLeast = false)
{
    const double ratio = ours / baseline;
    rows.push_back({figure, formatNumber("%.2f ", ours) + unit,
                    formatNumber("%.2f ", baseline) + unit, ratio,
                    formatNumber(atLeast ? ">= %.1f x" : "<= %.1f x", limit),
                    (atLeast ? ratio >= limit : ratio <= limit) ? "yes" : "NO"});
}

// A figure against a baseline, for information: no target.
void inform(const std::string& figure, double ours, double baseline, const std::string& unit = "ms")
{
    rows.push_back({figure, formatNumber("%.2f ", ours) + unit,
                    formatNumber("%.2f ", baseline) + unit, ours / baseline, "-", ""});
}

// The growth of a figure over its baseline, against a limit in its unit.
void reportGrowth(const std::string& figure, double ours, double baseline, double limit,
                  const std::string& unit)
{
    rows.push_back({figure, formatNumber("%.2f ", ours) + unit,
                    formatNumber("%.2f ", baseline) + unit, ours / baseline,
                    formatNumber("<= +%.1f ", limit) + unit,
                    ours - baseline <= limit ? "yes" : "NO"});
}

void reportAbsolute(const std::string& figure, double value, double limit, const std::string& unit)
{
    rows.push_back({figure, formatNumber("%.2f ", value) + unit, "-", 0,
                    formatNumber("< %.0f ", limit) + unit, value < limit ? "yes" : "NO"});
}

// Wakes the GUI thread's event loop from another thread.
void wakeGui()
{
    QCoreApplication::postEvent(qApp, new QEvent(QEvent::User));
}

template <class Done> void runUntil(Done done)
{
    const auto deadline = Clock::now() + std::chrono::minutes(2);
    while (!done()) {
        if (Clock::now() > deadline) {
            std::fprintf(stderr, "bench: gave up waiting\n");
            std::exit(2);
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

// HL7-like segments of about 100 bytes, with the segment separator between.
std::string segments(std::size_t size, const char* separator)
{
    std::string text;
    text.reserve(size + 128);
    for (int i = 0; text.size() < size; ++i) {
        text += "OBX|" + std::to_string(i) + "|ST|8867-4^Heart rate^LN||"
                + std::string(60, 'a' + i % 26) + "|/min|||||F";
        text += separator;
    }
    text.resize(size);
    return text;
}

std::unique_ptr<TForm1> connectedForm(std::uint16_t port)
{
    auto form = std::make_unique<TForm1>();
    form->show();
    form->ebPort->setText(QString::number(port));
    form->Connect->click();
    runUntil([&] { return form->ClientSocket1->Active(); });
    return form;
}

// 1. wrap, frame test and unwrap of 64 MiB against one memcpy.
void framing()
{
    const std::string payload = segments(64u << 20, "\r");
    std::vector<double> ours, base;
    for (int round = 0; round < 7; ++round) {
        auto start = Clock::now();
        {
            const std::string frame = WrapMllpFrame(payload);
            if (!IsMllpFrame(frame))
                std::abort();
            const std::string back = UnwrapMllpFrame(frame);
            if (back.size() != payload.size())
                std::abort();
        }
        ours.push_back(millis(Clock::now() - start));
        start = Clock::now();
        {
            auto copy = std::make_unique_for_overwrite<char[]>(payload.size());
            std::memcpy(copy.get(), payload.data(), payload.size());
            if (copy[payload.size() - 1] != payload.back())
                std::abort();
        }
        base.push_back(millis(Clock::now() - start));
    }
    report("wrap + frame test + unwrap, 64 MiB (vs memcpy)", median(ours), median(base), 4);
}

// 2. SendClick of 16 MiB until the sink has read the last byte, against
// what any design on Qt's editor must do: read the document's text once,
// then the plain send loop. The plain loop alone is shown for information.
void sendLarge()
{
    std::atomic<std::size_t> received{0};
    LoopbackPeer sink([&](int fd) {
        std::vector<char> buffer(1 << 20);
        for (;;) {
            const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (got <= 0)
                return;
            received += std::size_t(got);
            wakeGui();
        }
    });
    const std::string message = segments(16u << 20, "\n");
    const std::string wire = [&] {
        std::string bytes;
        for (char c : message)
            bytes += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return bytes;
    }();

    auto form = connectedForm(sink.port);
    form->memMsg->setPlainText(QString::fromLatin1(message.data(), qsizetype(message.size())));
    std::vector<double> ours, base, plain;
    const auto plainSend = [&] {
        received = 0;
        const int fd = connectLoopback(sink.port);
        const auto start = Clock::now();
        sendAll(fd, wire.data(), wire.size());
        while (received.load() < wire.size())
            std::this_thread::yield();
        const double elapsed = millis(Clock::now() - start);
        ::close(fd);
        return elapsed;
    };
    for (int round = 0; round < 5; ++round) {
        received = 0;
        form->Send->setEnabled(true);
        auto start = Clock::now();
        form->Send->click();
        runUntil([&] { return received.load() >= wire.size(); });
        ours.push_back(millis(Clock::now() - start));
        if (received.load() != wire.size())
            std::abort();

        start = Clock::now();
        const QString text = form->memMsg->document()->toRawText();
        const double reading = millis(Clock::now() - start);
        if (text.size() != qsizetype(message.size()))
            std::abort();
        const double sending = plainSend();
        base.push_back(reading + sending);
        plain.push_back(sending);
    }
    form.reset();
    report("SendClick, 16 MiB to a loopback sink (vs document read + send loop)", median(ours),
           median(base), 1.5);
    inform("  the same (vs plain send loop alone)", median(ours), median(plain));
}

// 3. A 16 MiB reply stream until all of it stands in memReply, against as
// many entries of the same bytes appended to a bare QPlainTextEdit with no
// conversion. The plain receive loop alone is shown for information.
void receiveStream()
{
    const std::string stream = segments(16u << 20, "\r");
    LoopbackPeer source([&](int fd) {
        char request;
        while (::recv(fd, &request, 1, 0) == 1)
            sendAll(fd, stream.data(), stream.size());
    });

    auto form = connectedForm(source.port);
    QPlainTextEdit* box = form->memReply;
    form->memMsg->setPlainText("G");
    const auto shownBytes = [&] {
        return box->document()->characterCount() - box->document()->blockCount();
    };
    // How many entries each run made, for the baseline to make as many.
    std::size_t entries = 0;
    ClientSocket* socket = form->ClientSocket1;
    socket->OnRead = [&, handler = socket->OnRead](QObject* s, ClientSocket* c) {
        ++entries;
        handler(s, c);
    };
    std::vector<double> ours, base, plain, stalls;
    for (int round = 0; round < 5; ++round) {
        box->clear();
        entries = 0;
        // What the previous round left (the bare box's window and document
        // going away) is done before this round is timed.
        for (int settle = 0; settle < 10; ++settle)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Clock::time_point lastTick = Clock::now();
        double largestGap = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const auto now = Clock::now();
            largestGap = std::max(largestGap, millis(now - lastTick));
            lastTick = now;
        });
        ticker.start(10);
        form->Send->setEnabled(true);
        auto start = Clock::now();
        lastTick = start;
        form->Send->click();
        runUntil([&] { return shownBytes() >= qint64(stream.size()); });
        ours.push_back(millis(Clock::now() - start));
        largestGap = std::max(largestGap, millis(Clock::now() - lastTick));
        stalls.push_back(largestGap);

        const int fd = connectLoopback(source.port);
        std::vector<char> buffer(1 << 20);
        start = Clock::now();
        sendAll(fd, "G", 1);
        std::size_t got = 0;
        while (got < stream.size()) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                std::abort();
            got += std::size_t(n);
        }
        plain.push_back(millis(Clock::now() - start));
        ::close(fd);
    }
    // The bare box after all of ours: a box of that size going away would
    // otherwise stall the next round of ours.
    for (int round = 0; round < 5; ++round) {
        QPlainTextEdit bare;
        bare.setLineWrapMode(QPlainTextEdit::WidgetWidth);
        bare.setWordWrapMode(QTextOption::WrapAnywhere);
        bare.resize(box->size());
        bare.show();
        const auto start = Clock::now();
        // The stream in as many pieces as ours came in, each an entry.
        const std::size_t piece = (stream.size() + entries - 1) / entries;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            QTextCursor cursor(bare.document());
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(QString::fromLatin1(stream.data() + at,
                                                  qsizetype(std::min(piece, stream.size() - at)))
                              + '\n');
        }
        QCoreApplication::processEvents();
        base.push_back(millis(Clock::now() - start));
    }
    form.reset();
    report("16 MiB reply stream into memReply (vs same entries, bare box)", median(ours),
           median(base), 1.5);
    inform("  the same (vs plain recv loop alone)", median(ours), median(plain));
    reportAbsolute("  largest event-loop stall meanwhile",
                   *std::max_element(stalls.begin(), stalls.end()), 100, "ms");
}

// 4. 20,000 replies of 300 bytes, one by one: the last 2,000 against the first.
void manyReplies()
{
    constexpr int replies = 20000;
    std::atomic<int> shown{0};
    const std::string reply = segments(299, "\r") + "\r";
    LoopbackPeer source([&](int fd) {
        for (int i = 0; i < replies; ++i) {
            sendAll(fd, reply.data(), reply.size());
            while (shown.load() <= i)
                std::this_thread::yield();
        }
    });
    auto form = connectedForm(source.port);
    std::vector<Clock::time_point> at(replies + 1);
    at[0] = Clock::now();
    ClientSocket* socket = form->ClientSocket1;
    socket->OnRead = [&, handler = socket->OnRead](QObject* s, ClientSocket* c) {
        handler(s, c);
        const int n = ++shown;
        at[std::size_t(n)] = Clock::now();
    };
    runUntil([&] { return shown.load() == replies; });
    const double first = millis(at[2000] - at[0]);
    const double last = millis(at[replies] - at[replies - 2000]);
    form.reset();
    report("20,000 replies of 300 B: last 2,000 (vs first 2,000)", last, first, 1.5);
}

// 5. Send click until the ACK entry stands in memReply, 1,000 round trips.
void roundTrips()
{
    const std::string ack = WrapMllpFrame(baselineAck());
    LoopbackPeer listener([&](int fd) { answerFrames(fd, ack); });
    const std::string message =
        "MSH|^~\\&|OBRANTIS|X|LIS|X|20260101||ADT^A01|1|P|2.5\r\nPID|1||1||DOE^J";
    auto form = connectedForm(listener.port);
    form->cbxMLP->setChecked(true);
    form->memMsg->setPlainText(QString::fromLatin1(message.c_str()).replace("\r\n", "\n"));
    int entries = 0;
    ClientSocket* socket = form->ClientSocket1;
    socket->OnRead = [&, handler = socket->OnRead](QObject* s, ClientSocket* c) {
        handler(s, c);
        ++entries;
    };
    // One of ours, then one of the plain client's, turn about: both see the
    // machine in the same state, which on a shared machine changes by the
    // second.
    const std::string frame = WrapMllpFrame(message);
    const int fd = connectLoopback(listener.port);
    char buffer[65536];
    FrameReader replies;
    std::string stray;
    LatencyHistogram ours, base;
    for (int i = 0; i < 1000; ++i) {
        if (i % 100 == 0)
            form->memReply->clear();
        auto start = Clock::now();
        form->Send->click();
        runUntil([&] { return entries == i + 1; });
        ours.record(Clock::now() - start);

        start = Clock::now();
        sendAll(fd, frame.data(), frame.size());
        while (!replies.nextFrame(stray)) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                std::abort();
            replies.feed(std::string_view(buffer, std::size_t(got)));
        }
        base.record(Clock::now() - start);
    }
    ::close(fd);
    form.reset();
    report("Send click to ACK entry, median of 1,000 (vs plain client)",
           millis(ours.percentile(0.5)), millis(base.percentile(0.5)), 10);
    reportAbsolute("  the same, 99th percentile", millis(ours.percentile(0.99)), 16, "ms");
}

// --- Load: obrantis-send against plain clients --------------------------
//
// Every program here runs as a process of its own, as it would in use:
// obrantis-send, the plain clients and the listeners of obrantis_baseline.
// Rates and percentiles come from obrantis-send's JSON report and the plain
// clients' figures, all read from the same histogram.

struct LoadFigures {
    double perSecond = 0;
    double p99 = 0;        // ms, from sending
    double p99FromDue = 0; // ms
    double rateReached = 0;
    double cpuPerMessage = 0; // µs
    double peakKiB = 0;
};

// A program's run: its exit status, standard output, the CPU time it used,
// and its peak memory, read from /proc while it runs (the rusage of a
// child counts this process's memory from before exec).
struct Measured {
    int status = -1;
    std::string out;
    double cpuSeconds = 0;
    double peakKiB = 0;
};

double peakOf(pid_t pid)
{
    std::FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!status)
        return 0;
    char line[256];
    double kib = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            kib = std::atof(line + 6);
    std::fclose(status);
    return kib;
}

// What the go-between reports of the program it ran.
struct Outcome {
    int status = 0;
    rusage usage{};
};

// Runs the program as the child of a go-between process, which waits for
// it and reports its exit status and rusage through report: the bench's
// QProcess children are reaped by Qt, which may take ours with them when
// they are its own. The program's pid goes first, once it has exec'd
// (until then its memory is a copy of ours).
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

Measured measure(const std::vector<std::string>& arguments)
{
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    int report[2];
    if (::pipe(report) != 0)
        std::abort();
    const pid_t between = spawn(arguments, out, err, report[1]);
    ::close(report[1]);
    pid_t child = 0;
    if (::read(report[0], &child, sizeof child) != sizeof child)
        std::abort();
    Measured run;
    Outcome outcome;
    const auto deadline = Clock::now() + std::chrono::minutes(3);
    for (;;) {
        run.peakKiB = std::max(run.peakKiB, peakOf(child));
        pollfd done{report[0], POLLIN, 0};
        if (::poll(&done, 1, 10) > 0) {
            if (::read(report[0], &outcome, sizeof outcome) != sizeof outcome)
                std::abort();
            break;
        }
        if (Clock::now() > deadline)
            ::kill(child, SIGKILL);
    }
    ::close(report[0]);
    ::waitpid(between, nullptr, 0);
    const int status = outcome.status;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    const rusage& usage = outcome.usage;
    run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                     + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    const auto readAll = [](std::FILE* file) {
        std::string text;
        std::rewind(file);
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            text.append(buffer, got);
        std::fclose(file);
        return text;
    };
    run.out = readAll(out);
    const std::string talk = readAll(err);
    if (run.status != 0) {
        std::fprintf(stderr, "bench: %s failed (%d): %s\n", arguments[0].c_str(), run.status,
                     talk.c_str());
        std::exit(2);
    }
    return run;
}

// A listener of obrantis_baseline, serving until destroyed.
class BaselineListener {
public:
    explicit BaselineListener(const QString& kind)
    {
        process.start(OBRANTIS_BASELINE, {kind});
        if (!process.waitForStarted(5000) || !process.waitForReadyRead(5000)) {
            std::fprintf(stderr, "bench: the baseline listener did not start\n");
            std::exit(2);
        }
        port = process.readLine().trimmed().mid(5).toUShort();
    }
    ~BaselineListener()
    {
        process.kill();
        process.waitForFinished(5000);
    }
    std::uint16_t port = 0;

private:
    QProcess process;
};

// obrantis-listen, quiet, on a port of loopback, until destroyed.
class ListenProcess {
public:
    explicit ListenProcess(const QStringList& options)
    {
        process.start(OBRANTIS_LISTEN,
                      QStringList{"-q", "--show", "none"} + options + QStringList{"127.0.0.1:0"});
        QByteArray said;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!said.contains('\n') && Clock::now() < deadline) {
            process.waitForReadyRead(100);
            said += process.readAllStandardError();
        }
        port = said.mid(said.lastIndexOf(':', said.indexOf('\n')) + 1).trimmed().toUShort();
        if (port == 0) {
            std::fprintf(stderr, "bench: obrantis-listen did not start: %s\n", said.constData());
            std::exit(2);
        }
    }
    ~ListenProcess()
    {
        process.kill();
        process.waitForFinished(5000);
    }
    // Resident memory now, in KiB.
    double residentKiB() const
    {
        std::FILE* status =
            std::fopen(("/proc/" + std::to_string(process.processId()) + "/status").c_str(), "r");
        char line[256];
        double kib = 0;
        while (status && std::fgets(line, sizeof line, status))
            if (std::strncmp(line, "VmRSS:", 6) == 0)
                kib = std::atof(line + 6);
        if (status)
            std::fclose(status);
        return kib;
    }
    std::uint16_t port = 0;

private:
    QProcess process;
};

// A plain client of obrantis_baseline: "client-threads" or "client-epoll".
LoadFigures plainLoad(const char* kind, std::uint16_t port, int messages, int connections)
{
    const Measured run = measure({OBRANTIS_BASELINE, kind, std::to_string(port),
                                  std::to_string(messages), std::to_string(connections)});
    LoadFigures figures;
    std::sscanf(run.out.c_str(), "%lf %lf", &figures.perSecond, &figures.p99);
    figures.p99FromDue = figures.p99;
    figures.cpuPerMessage = run.cpuSeconds * 1e6 / messages;
    figures.peakKiB = run.peakKiB;
    return figures;
}

// obrantis-send's run, its figures read from its JSON report.
LoadFigures sendLoad(std::uint16_t port, const std::string& file, int connections,
                     const std::vector<std::string>& extra)
{
    QTemporaryDir folder;
    const std::string reportFile = folder.filePath("report.json").toStdString();
    std::vector<std::string> arguments = {OBRANTIS_SEND, "-q",      "--show",
                                          "none",        "-c",      std::to_string(connections),
                                          "--report",    reportFile};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back("127.0.0.1:" + std::to_string(port));
    arguments.push_back(file);
    const Measured run = measure(arguments);
    QFile in(QString::fromStdString(reportFile));
    const QJsonObject report = in.open(QIODevice::ReadOnly)
                                   ? QJsonDocument::fromJson(in.readAll()).object()
                                   : QJsonObject();
    const double replies = report["replies"].toDouble();
    if (replies <= 0) {
        std::fprintf(stderr, "bench: obrantis-send's report has no replies\n");
        std::exit(2);
    }
    const QJsonObject latency = report["latency_ms"].toObject();
    LoadFigures figures;
    figures.perSecond = replies / report["elapsed_seconds"].toDouble();
    figures.p99 = latency["from_sending"].toObject()["p99"].toDouble();
    figures.p99FromDue = latency["from_due"].toObject()["p99"].toDouble();
    figures.rateReached = report["rate"].toObject()["reached"].toDouble();
    figures.cpuPerMessage = run.cpuSeconds * 1e6 / replies;
    figures.peakKiB = run.peakKiB;
    return figures;
}

std::vector<std::string> repeat(int messages)
{
    return {"-n", std::to_string(messages)};
}

// The load's message in a file of the folder, for obrantis-send to read.
std::string loadFile(const QTemporaryDir& folder)
{
    const std::string file = folder.filePath("adt.hl7").toStdString();
    std::FILE* out = std::fopen(file.c_str(), "wb");
    std::fwrite(baselineMessage().data(), 1, baselineMessage().size(), out);
    std::fclose(out);
    return file;
}

double medianOf(const std::vector<LoadFigures>& runs, double LoadFigures::*figure)
{
    std::vector<double> values;
    for (const LoadFigures& run : runs)
        values.push_back(run.*figure);
    return median(values);
}

// 7. obrantis-send, 40,000 messages at one and four connections, against
// each listener (one epoll thread; a thread a connection) and the faster
// of the two plain clients against it (a blocking thread a connection; one
// epoll thread), three rounds each, turn about. Returns the unpaced rate
// and 99th percentile at four connections against the epoll listener.
LoadFigures load(const std::string& file)
{
    constexpr int Messages = 40000;
    LoadFigures reference;
    for (const char* kind : {"listen-epoll", "listen-threads"}) {
        const BaselineListener listener(kind);
        const std::string name =
            std::strcmp(kind, "listen-epoll") == 0 ? "epoll listener" : "thread listener";
        for (int connections : {1, 4}) {
            std::vector<LoadFigures> ours, threads, epoll;
            for (int round = 0; round < 3; ++round) {
                ours.push_back(sendLoad(listener.port, file, connections, repeat(Messages)));
                threads.push_back(
                    plainLoad("client-threads", listener.port, Messages, connections));
                epoll.push_back(plainLoad("client-epoll", listener.port, Messages, connections));
            }
            const bool epollFaster = medianOf(epoll, &LoadFigures::perSecond)
                                     > medianOf(threads, &LoadFigures::perSecond);
            const auto& faster = epollFaster ? epoll : threads;
            const std::string label = name + ", " + std::to_string(connections)
                                      + (connections == 1 ? " connection" : " connections");
            report("obrantis-send, 40,000 messages, " + label + " (vs "
                       + (epollFaster ? "epoll" : "threads") + " client)",
                   medianOf(ours, &LoadFigures::perSecond) / 1000,
                   medianOf(faster, &LoadFigures::perSecond) / 1000, 0.8, "k/s", true);
            report("  99th-percentile round trip", medianOf(ours, &LoadFigures::p99),
                   medianOf(faster, &LoadFigures::p99), 2);
            report("  CPU time a message (vs epoll client)",
                   medianOf(ours, &LoadFigures::cpuPerMessage),
                   medianOf(epoll, &LoadFigures::cpuPerMessage), 1.5, "us");
            if (connections == 4 && name == "epoll listener") {
                reference.perSecond = medianOf(ours, &LoadFigures::perSecond);
                reference.p99 = medianOf(ours, &LoadFigures::p99);
            }
        }
    }
    return reference;
}

// 7a. A paced run at half the unpaced rate, four connections, ten seconds:
// the rate it reaches against the rate asked, and its 99th percentile from
// due time against the unpaced run's.
void pacedLoad(const std::string& file, const LoadFigures& unpaced)
{
    const BaselineListener listener("listen-epoll");
    const double rate = std::floor(unpaced.perSecond / 2);
    const LoadFigures paced =
        sendLoad(listener.port, file, 4, {"--rate", std::to_string(rate), "--duration", "10"});
    report("obrantis-send --rate at half the unpaced rate: rate reached (vs asked)",
           paced.rateReached / 1000, rate / 1000, 0.99, "k/s", true);
    report("  99th percentile from due time (vs unpaced run)", paced.p99FromDue, unpaced.p99, 2);
}

// 7b. Memory over a long run: 60 seconds at full speed on four connections
// against 5 seconds; the histograms are of fixed size, so nothing grows.
void longRun(const std::string& file)
{
    const BaselineListener listener("listen-epoll");
    const LoadFigures shortRun = sendLoad(listener.port, file, 4, {"--duration", "5"});
    const LoadFigures longRun = sendLoad(listener.port, file, 4, {"--duration", "60"});
    reportGrowth("obrantis-send peak memory, 60 s run (vs 5 s run)", longRun.peakKiB / 1024,
                 shortRun.peakKiB / 1024, 1, "MiB");
}

// 9. obrantis-listen against the plain epoll listener, both answering the
// epoll client's 40,000 messages at one and sixteen connections, three
// rounds each, turn about.
void listenLoad()
{
    constexpr int Messages = 40000;
    for (int connections : {1, 16}) {
        std::vector<LoadFigures> ours, plain;
        for (int round = 0; round < 3; ++round) {
            {
                const ListenProcess listener({});
                ours.push_back(plainLoad("client-epoll", listener.port, Messages, connections));
            }
            const BaselineListener baseline("listen-epoll");
            plain.push_back(plainLoad("client-epoll", baseline.port, Messages, connections));
        }
        const std::string label =
            std::to_string(connections) + (connections == 1 ? " connection" : " connections");
        report("obrantis-listen, 40,000 messages, " + label + " (vs epoll listener)",
               medianOf(ours, &LoadFigures::perSecond) / 1000,
               medianOf(plain, &LoadFigures::perSecond) / 1000, 0.8, "k/s", true);
        report("  99th-percentile round trip", medianOf(ours, &LoadFigures::p99),
               medianOf(plain, &LoadFigures::p99), 2);
    }

    // Keeping: each message in a file, then each flushed to the disk too.
    QTemporaryDir kept;
    std::vector<LoadFigures> saving, syncing, bare;
    for (int round = 0; round < 3; ++round) {
        {
            const ListenProcess listener({"--save", kept.path()});
            saving.push_back(plainLoad("client-epoll", listener.port, 20000, 4));
        }
        {
            const ListenProcess listener({"--save", kept.path(), "--sync"});
            syncing.push_back(plainLoad("client-epoll", listener.port, 500, 4));
        }
        const ListenProcess listener({});
        bare.push_back(plainLoad("client-epoll", listener.port, 20000, 4));
        QDir(kept.path()).removeRecursively();
        QDir().mkpath(kept.path());
    }
    report("obrantis-listen --save, 4 connections (vs without)",
           medianOf(saving, &LoadFigures::perSecond) / 1000,
           medianOf(bare, &LoadFigures::perSecond) / 1000, 0.5, "k/s", true);
    inform("  --save --sync (vs without)", medianOf(syncing, &LoadFigures::perSecond) / 1000,
           medianOf(bare, &LoadFigures::perSecond) / 1000, "k/s");

    // Another listener, for information: Debian's python3-hl7.
    // It prints each ACK it sends: only its first line, the port, is read.
    QProcess python;
    python.start("/bin/sh",
                 {"-c", "/usr/bin/python3 \"$0\" | (head -n 1; cat >/dev/null)", HL7_LISTENER});
    if (python.waitForStarted(5000) && python.waitForReadyRead(20000)) {
        const auto port = std::uint16_t(python.readLine().trimmed().mid(5).toUShort());
        const LoadFigures theirs = plainLoad("client-epoll", port, 2000, 4);
        inform("obrantis-listen, 4 connections (vs python3-hl7 listener)",
               medianOf(bare, &LoadFigures::perSecond) / 1000, theirs.perSecond / 1000, "k/s");
    }
    python.kill();
    python.waitForFinished(5000);
}

// 9a. A thousand connections open at once, each sending 20 messages, then
// idle: every message answered, and the memory each open connection costs
// the listener.
void manyConnections()
{
    constexpr int Connections = 1000;
    const ListenProcess listener({});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double before = listener.residentKiB();
    QProcess holder;
    holder.start(OBRANTIS_BASELINE,
                 {"hold", QString::number(listener.port), QString::number(Connections * 20),
                  QString::number(Connections)});
    if (!holder.waitForStarted(5000) || !holder.waitForReadyRead(120000)) {
        std::fprintf(stderr, "bench: the thousand connections were not all answered\n");
        std::exit(2);
    }
    const long long replies = holder.readLine().trimmed().mid(5).toLongLong();
    const double after = listener.residentKiB();
    holder.closeWriteChannel();
    holder.waitForFinished(10000);
    rows.push_back({"1,000 connections x 20 messages: replies", std::to_string(replies),
                    std::to_string(Connections * 20), double(replies) / (Connections * 20), "all",
                    replies == Connections * 20 ? "yes" : "NO"});
    reportAbsolute("  obrantis-listen memory per open, idle connection",
                   (after - before) / Connections, 16, "KiB");
}

// 8. obrantis-send over TLS against the same run without it, at one and
// four connections: what the handshakes and the record layer cost. Measured
// here at 0.63-0.76 times the rate and 1.1-1.3 times the 99th percentile;
// the targets leave room for a busier machine.
void tlsLoad(const std::string& file)
{
    const std::string ack = WrapMllpFrame(baselineAck());
    QTemporaryDir folder;
    const std::string certificate = folder.filePath("server.pem").toStdString();
    TlsPeer secure(certificate);
    secure.ack = ack;
    LoopbackPeer plain([&](int fd) { answerFrames(fd, ack); });
    constexpr int Messages = 20000;
    for (int connections : {1, 4}) {
        std::vector<LoadFigures> overTls, overTcp;
        for (int round = 0; round < 3; ++round) {
            std::vector<std::string> tls = repeat(Messages);
            tls.insert(tls.end(), {"--tls", "--ca", certificate});
            overTls.push_back(sendLoad(secure.port(), file, connections, tls));
            overTcp.push_back(sendLoad(plain.port, file, connections, repeat(Messages)));
        }
        const std::string label = connections == 1 ? "1 connection" : "4 connections";
        report("obrantis-send over TLS, 20,000 messages, " + label + " (vs plain TCP)",
               medianOf(overTls, &LoadFigures::perSecond) / 1000,
               medianOf(overTcp, &LoadFigures::perSecond) / 1000, 0.5, "k/s", true);
        report("  99th-percentile round trip", medianOf(overTls, &LoadFigures::p99),
               medianOf(overTcp, &LoadFigures::p99), 2);
    }
}

// 6. Start until the main window is shown, and peak memory, against a bare
// Qt Widgets window; each a process of its own.
struct ProcessFigures {
    double millis;
    double peakKiB;
};

ProcessFigures runProcess(const std::string& path)
{
    // The probe prints its own peak memory (VmHWM): the rusage of a child
    // would count the memory of this process, which it had before exec.
    int out[2];
    if (::pipe(out) != 0)
        std::abort();
    const auto start = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string printed;
    char buffer[256];
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
        printed.append(buffer, std::size_t(got));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    const double elapsed = millis(Clock::now() - start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || printed.empty()) {
        std::fprintf(stderr, "bench: %s failed\n", path.c_str());
        std::exit(2);
    }
    return {elapsed, std::stod(printed)};
}

void startUp(const std::string& folder)
{
    std::vector<double> oursTime, baseTime, bareTime, oursMemory, baseMemory, bareMemory;
    for (int round = 0; round < 15; ++round) {
        const ProcessFigures ours = runProcess(folder + "/startup_probe");
        const ProcessFigures base = runProcess(folder + "/widgets_window");
        const ProcessFigures bare = runProcess(folder + "/bare_window");
        oursTime.push_back(ours.millis);
        baseTime.push_back(base.millis);
        bareTime.push_back(bare.millis);
        oursMemory.push_back(ours.peakKiB);
        baseMemory.push_back(base.peakKiB);
        bareMemory.push_back(bare.peakKiB);
    }
    report("start until the main window is shown (vs same widgets)", median(oursTime),
           median(baseTime), 1.3);
    report("  peak memory (vs same widgets)", median(oursMemory) / 1024, median(baseMemory) / 1024,
           1.2, "MiB");
    inform("  start (vs bare window)", median(oursTime), median(bareTime));
    inform("  peak memory (vs bare window)", median(oursMemory) / 1024, median(bareMemory) / 1024,
           "MiB");
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    setUpApplication(app);
    setErrorPresenter([](const std::string& message) {
        std::fprintf(stderr, "bench: error box: %s\n", message.c_str());
        std::exit(2);
    });
    const std::string folder = QCoreApplication::applicationDirPath().toStdString();

    // Figures may be named on the command line to run only those.
    const QStringList wanted = app.arguments().mid(1);
    const auto run = [&](const char* name, const std::function<void()>& figure) {
        if (wanted.isEmpty() || wanted.contains(name))
            figure();
    };
    run("framing", framing);
    run("send", sendLarge);
    run("stream", receiveStream);
    run("replies", manyReplies);
    run("roundtrip", roundTrips);
    run("startup", [&] { startUp(folder); });
    QTemporaryDir loadFolder;
    const std::string file = loadFile(loadFolder);
    run("load", [&] { pacedLoad(file, load(file)); });
    run("long", [&] { longRun(file); });
    run("tls", [&] { tlsLoad(file); });
    run("listen", listenLoad);
    run("connections", manyConnections);

    std::printf("Cores: %u\n\n", std::thread::hardware_concurrency());
    std::printf("| %-68s | %12s | %12s | %7s | %10s | %-4s |\n", "figure", "Obrantis", "baseline",
                "ratio", "target", "met");
    std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(70, '-').c_str(), std::string(14, '-').c_str(),
                std::string(14, '-').c_str(), std::string(9, '-').c_str(),
                std::string(12, '-').c_str(), std::string(6, '-').c_str());
    bool allMet = true;
    for (const Row& row : rows) {
        std::printf("| %-68s | %12s | %12s | %7s | %10s | %-4s |\n", row.figure.c_str(),
                    row.ours.c_str(), row.baseline.c_str(),
                    row.ratio > 0 ? formatNumber("%.2f", row.ratio).c_str() : "-",
                    row.target.c_str(), row.met.empty() ? "-" : row.met.c_str());
        allMet = allMet && row.met != "NO";
    }
    return allMet ? 0 : 1;
}
