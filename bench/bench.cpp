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
#include "mllp.h"
#include "peer.h"
#include "tlspeer.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <chrono>
#include <cstring>
#include <memory>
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

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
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

std::string format(const char* pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// Ours against the baseline; the target is a limit on the ratio, from above
// (at most limit times the baseline) or, for rates, from below.
void report(const std::string& figure, double ours, double baseline, double limit,
            const std::string& unit = "ms", bool atLeast = false)
{
    const double ratio = ours / baseline;
    rows.push_back({figure, format("%.2f ", ours) + unit, format("%.2f ", baseline) + unit, ratio,
                    format(atLeast ? ">= %.1f x" : "<= %.1f x", limit),
                    (atLeast ? ratio >= limit : ratio <= limit) ? "yes" : "NO"});
}

// A figure against a baseline, for information: no target.
void inform(const std::string& figure, double ours, double baseline, const std::string& unit = "ms")
{
    rows.push_back({figure, format("%.2f ", ours) + unit, format("%.2f ", baseline) + unit,
                    ours / baseline, "-", ""});
}

void reportAbsolute(const std::string& figure, double value, double limit, const std::string& unit)
{
    rows.push_back({figure, format("%.2f ", value) + unit, "-", 0, format("< %.0f ", limit) + unit,
                    value < limit ? "yes" : "NO"});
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
    const std::string ack =
        WrapMllpFrame("MSH|^~\\&|LIS|X|OBRANTIS|X|20260101||ACK^A01|1|P|2.5\rMSA|AA|1\r");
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
    std::vector<double> ours, base;
    for (int i = 0; i < 1000; ++i) {
        if (i % 100 == 0)
            form->memReply->clear();
        auto start = Clock::now();
        form->Send->click();
        runUntil([&] { return entries == i + 1; });
        ours.push_back(millis(Clock::now() - start));

        start = Clock::now();
        sendAll(fd, frame.data(), frame.size());
        std::string reply;
        while (reply.find("\x1c\r") == std::string::npos) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                std::abort();
            reply.append(buffer, std::size_t(got));
        }
        base.push_back(millis(Clock::now() - start));
    }
    ::close(fd);
    form.reset();
    report("Send click to ACK entry, median of 1,000 (vs plain client)", median(ours), median(base),
           10);
    reportAbsolute("  the same, 99th percentile", percentile(ours, 0.99), 16, "ms");
}

// The load's ADT message.
const std::string& loadMessage()
{
    static const std::string message =
        "MSH|^~\\&|OBRANTIS|X|LIS|X|20260101||ADT^A01|1|P|2.5\r"
        "EVN|A01|20260101\rPID|1||12345^^^X^MR||DOE^JANE||19700101|F\r"
        "PV1|1|I|W^1^1\r";
    return message;
}

// 7. obrantis-send under load against a fast listener of the bench's own
// (a fixed ACK for each frame), against a plain client written here: C
// threads with blocking sockets, each sending its share of the messages in
// order and waiting for each reply. Both include connecting.
struct LoadFigures {
    double perSecond;
    double p99;
};

// The frame ends somewhere in what has come: the reply is whole.
bool frameEnded(const std::string& pending)
{
    return pending.find("\x1c\r") != std::string::npos;
}

LoadFigures plainLoad(std::uint16_t port, const std::string& frame, int messages, int connections)
{
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(connections));
    std::vector<std::thread> clients;
    const auto start = Clock::now();
    for (int c = 0; c < connections; ++c)
        clients.emplace_back([&, c] {
            const int fd = connectLoopback(port);
            char buffer[65536];
            for (int i = c; i < messages; i += connections) {
                const auto sent = Clock::now();
                sendAll(fd, frame.data(), frame.size());
                std::string reply;
                while (!frameEnded(reply)) {
                    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                    if (got <= 0)
                        std::abort();
                    reply.append(buffer, std::size_t(got));
                }
                latencies[std::size_t(c)].push_back(millis(Clock::now() - sent));
            }
            ::close(fd);
        });
    for (std::thread& client : clients)
        client.join();
    const double seconds = millis(Clock::now() - start) / 1000;
    std::vector<double> all;
    for (const auto& each : latencies)
        all.insert(all.end(), each.begin(), each.end());
    return {double(all.size()) / seconds, percentile(all, 0.99)};
}

// The plain client in a process of its own, as obrantis-send is: the
// listener's threads and the client's would otherwise share one process,
// which makes every switch between them cheaper than between processes.
LoadFigures plainLoadProcess(std::uint16_t port, int messages, int connections)
{
    QProcess process;
    process.start(QCoreApplication::applicationFilePath(),
                  {"--plain-client", QString::number(port), QString::number(messages),
                   QString::number(connections)});
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        std::fprintf(stderr, "bench: the plain client failed\n");
        std::exit(2);
    }
    const QList<QByteArray> figures = process.readAllStandardOutput().trimmed().split(' ');
    return {figures.value(0).toDouble(), figures.value(1).toDouble()};
}

// A time as obrantis-send prints it ("0.84 ms", "1.52 s"), in milliseconds.
double printedMillis(const std::string& text)
{
    const double value = std::stod(text);
    return text.find(" s") != std::string::npos && text.find(" ms") == std::string::npos
               ? value * 1000
               : value;
}

LoadFigures sendLoad(std::uint16_t port, const std::string& file, int messages, int connections,
                     const QStringList& extra = {})
{
    QProcess process;
    process.start(OBRANTIS_SEND,
                  extra
                      + QStringList{"-q", "--show", "none", "-n", QString::number(messages), "-c",
                                    QString::number(connections),
                                    "127.0.0.1:" + QString::number(port),
                                    QString::fromStdString(file)});
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        std::fprintf(stderr, "bench: obrantis-send failed: %s\n",
                     process.readAllStandardError().constData());
        std::exit(2);
    }
    // "...; 0.52 s, 576.9 messages/s" and "round trip: ..., 99th 2.31 ms, ...".
    const std::string err = process.readAllStandardError().toStdString();
    const std::size_t rate = err.rfind(" messages/s");
    const std::size_t rateStart = err.rfind(", ", rate) + 2;
    const std::size_t p99 = err.find("99th ") + 5;
    return {std::stod(err.substr(rateStart, rate - rateStart)),
            printedMillis(err.substr(p99, err.find(',', p99) - p99))};
}

// The load's message in a file of the folder, for obrantis-send to read.
std::string loadFile(const QTemporaryDir& folder)
{
    const std::string file = folder.filePath("adt.hl7").toStdString();
    std::FILE* out = std::fopen(file.c_str(), "wb");
    std::fwrite(loadMessage().data(), 1, loadMessage().size(), out);
    std::fclose(out);
    return file;
}

// Rate and 99th percentile of two runs at one and four connections, three
// rounds each, turn about; the rate must reach rateTarget times the
// baseline's, the 99th percentile stay within twice.
void compareLoads(const std::string& figure, const std::string& baselineName, double rateTarget,
                  const std::function<LoadFigures(int connections)>& ours,
                  const std::function<LoadFigures(int connections)>& baseline)
{
    for (int connections : {1, 4}) {
        std::vector<double> oursRate, baseRate, oursP99, baseP99;
        for (int round = 0; round < 3; ++round) {
            const LoadFigures mine = ours(connections);
            const LoadFigures base = baseline(connections);
            oursRate.push_back(mine.perSecond);
            baseRate.push_back(base.perSecond);
            oursP99.push_back(mine.p99);
            baseP99.push_back(base.p99);
        }
        const std::string label = connections == 1 ? "1 connection" : "4 connections";
        report(figure + ", " + label + " (vs " + baselineName + ")", median(oursRate) / 1000,
               median(baseRate) / 1000, rateTarget, "k/s", true);
        report("  99th-percentile round trip", median(oursP99), median(baseP99), 2);
    }
}

void load()
{
    const std::string ack =
        WrapMllpFrame("MSH|^~\\&|LIS|X|OBRANTIS|X|20260101||ACK^A01|1|P|2.5\rMSA|AA|1\r");
    LoopbackPeer listener([&](int fd) { answerFrames(fd, ack); });
    QTemporaryDir folder;
    const std::string file = loadFile(folder);
    constexpr int Messages = 40000;
    compareLoads(
        "obrantis-send, 40,000 messages", "plain client", 0.8,
        [&](int connections) { return sendLoad(listener.port, file, Messages, connections); },
        [&](int connections) { return plainLoadProcess(listener.port, Messages, connections); });
}

// 8. obrantis-send over TLS against the same run without it, at one and
// four connections: what the handshakes and the record layer cost. Measured
// here at 0.63-0.76 times the rate and 1.1-1.3 times the 99th percentile;
// the targets leave room for a busier machine.
void tlsLoad()
{
    const std::string ack =
        WrapMllpFrame("MSH|^~\\&|LIS|X|OBRANTIS|X|20260101||ACK^A01|1|P|2.5\rMSA|AA|1\r");
    QTemporaryDir folder;
    const std::string certificate = folder.filePath("server.pem").toStdString();
    TlsPeer secure(certificate);
    secure.ack = ack;
    LoopbackPeer plain([&](int fd) { answerFrames(fd, ack); });
    const std::string file = loadFile(folder);
    constexpr int Messages = 20000;
    compareLoads(
        "obrantis-send over TLS, 20,000 messages", "plain TCP", 0.5,
        [&](int connections) {
            return sendLoad(secure.port(), file, Messages, connections,
                            {"--tls", "--ca", QString::fromStdString(certificate)});
        },
        [&](int connections) { return sendLoad(plain.port, file, Messages, connections); });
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
    // The plain client of the load figures, run by the bench itself.
    if (argc == 5 && std::string(argv[1]) == "--plain-client") {
        const LoadFigures figures =
            plainLoad(std::uint16_t(std::atoi(argv[2])), WrapMllpFrame(loadMessage()),
                      std::atoi(argv[3]), std::atoi(argv[4]));
        std::printf("%f %f\n", figures.perSecond, figures.p99);
        return 0;
    }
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
    run("load", load);
    run("tls", tlsLoad);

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
                    row.ratio > 0 ? format("%.2f", row.ratio).c_str() : "-", row.target.c_str(),
                    row.met.empty() ? "-" : row.met.c_str());
        allMet = allMet && row.met != "NO";
    }
    return allMet ? 0 : 1;
}
