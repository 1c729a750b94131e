// The window's figures: the frame functions, a large message sent, a
// reply stream shown, many replies, round trips from the Send click, and
// the start-up. The window is driven through its own widgets and
// handlers, as a click would.

#include "figures.h"

#include "Unit1.h"
#include "baselines.h"
#include "clientsocket.h"
#include "framereader.h"
#include "harness.h"
#include "histogram.h"
#include "loopback.h"
#include "mllp.h"
#include "table.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

namespace {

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

} // namespace

// 1. Wrap, frame test and unwrap of 64 MiB against one memcpy.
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
    LoopbackListener sink([&](int fd) {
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

// The plain receive loop: the stream read on a socket of its own, in ms.
double plainReceive(std::uint16_t port, std::size_t size)
{
    const int fd = connectLoopback(port);
    std::vector<char> buffer(1 << 20);
    const auto start = Clock::now();
    sendAll(fd, "G", 1);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            std::abort();
        got += std::size_t(n);
    }
    const double elapsed = millis(Clock::now() - start);
    ::close(fd);
    return elapsed;
}

// The stream into a bare box, in as many pieces as ours came in, each an
// entry, in ms.
double bareBoxReceive(const std::string& stream, std::size_t entries, QSize size)
{
    QPlainTextEdit bare;
    bare.setLineWrapMode(QPlainTextEdit::WidgetWidth);
    bare.setWordWrapMode(QTextOption::WrapAnywhere);
    bare.resize(size);
    bare.show();
    const auto start = Clock::now();
    const std::size_t piece = (stream.size() + entries - 1) / entries;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        QTextCursor cursor(bare.document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(
            QString::fromLatin1(stream.data() + at, qsizetype(std::min(piece, stream.size() - at)))
            + '\n');
    }
    QCoreApplication::processEvents();
    return millis(Clock::now() - start);
}

// 3. A 16 MiB reply stream until all of it stands in memReply, against as
// many entries of the same bytes appended to a bare QPlainTextEdit with no
// conversion. The plain receive loop alone is shown for information.
void receiveStream()
{
    const std::string stream = segments(16u << 20, "\r");
    LoopbackListener source([&](int fd) {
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
        const auto start = Clock::now();
        lastTick = start;
        form->Send->click();
        runUntil([&] { return shownBytes() >= qint64(stream.size()); });
        ours.push_back(millis(Clock::now() - start));
        largestGap = std::max(largestGap, millis(Clock::now() - lastTick));
        stalls.push_back(largestGap);
        plain.push_back(plainReceive(source.port, stream.size()));
    }
    // The bare box after all of ours: a box of that size going away would
    // otherwise stall the next round of ours.
    for (int round = 0; round < 5; ++round)
        base.push_back(bareBoxReceive(stream, entries, box->size()));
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
    LoopbackListener source([&](int fd) {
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
    LoopbackListener listener([&](int fd) { answerFrames(fd, ack); });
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

// 6. Start until the main window is shown, and peak memory, against the
// same widgets in a bare Qt program and against a bare window; each a
// process of its own, which prints its own peak memory (VmHWM).
void startUp(const std::string& folder)
{
    std::vector<double> oursTime, baseTime, bareTime, oursMemory, baseMemory, bareMemory;
    const auto probe = [&](const char* name, std::vector<double>& time,
                           std::vector<double>& memory) {
        const Measured run = measure({folder + "/" + name});
        time.push_back(run.wallMillis);
        memory.push_back(std::atof(run.out.c_str()));
    };
    for (int round = 0; round < 15; ++round) {
        probe("startup_probe", oursTime, oursMemory);
        probe("widgets_window", baseTime, baseMemory);
        probe("bare_window", bareTime, bareMemory);
    }
    report("start until the main window is shown (vs same widgets)", median(oursTime),
           median(baseTime), 1.3);
    report("  peak memory (vs same widgets)", median(oursMemory) / 1024, median(baseMemory) / 1024,
           1.2, "MiB");
    inform("  start (vs bare window)", median(oursTime), median(bareTime));
    inform("  peak memory (vs bare window)", median(oursMemory) / 1024, median(bareMemory) / 1024,
           "MiB");
}
