// The command-line programs' figures. Every program here runs as a
// process of its own, as it would in use: obrantis-send, obrantis-listen,
// and the plain clients and listeners of obrantis_baseline. Rates and
// percentiles come from obrantis-send's JSON report and the plain clients'
// figures, all read from the same histogram.

#include "figures.h"

#include "baselines.h"
#include "harness.h"
#include "loopback.h"
#include "loopbacktls.h"
#include "mllp.h"
#include "procstatus.h"
#include "table.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <thread>

namespace {

struct LoadFigures {
    double perSecond = 0;
    double p99 = 0;        // ms, from sending
    double p99FromDue = 0; // ms
    double rateReached = 0;
    double cpuPerMessage = 0; // µs
    double peakKiB = 0;
};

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
    double residentKiB() const { return statusKiB(std::to_string(process.processId()), "VmRSS"); }
    // The processor time of its thread of that name so far, in seconds.
    double threadSeconds(const std::string& name) const
    {
        return ::threadSeconds(std::to_string(process.processId()), name);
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

// 7. obrantis-send, 200,000 messages at one and four connections, against
// each listener (one epoll thread; a thread a connection) and the fastest
// of four plain clients against it (a blocking thread a connection; one
// epoll thread; and each of those spinning before it sleeps, as our workers
// do), three rounds each, turn about; its CPU time a message against that
// client's. Returns the unpaced rate and 99th percentile at four
// connections against the epoll listener. A run this long is mostly its
// steady state: its first 150 ms are the sharing of threads' window and
// trial (sharing.h), which at 40,000 messages would be half of it.
LoadFigures unpacedLoad(const std::string& file)
{
    constexpr int Messages = 200000;
    static const char* const clients[] = {"client-threads", "client-spin-threads", "client-epoll",
                                          "client-spin"};
    constexpr int Clients = int(std::size(clients));
    LoadFigures reference;
    for (const char* kind : {"listen-epoll", "listen-threads"}) {
        const BaselineListener listener(kind);
        const std::string name =
            std::strcmp(kind, "listen-epoll") == 0 ? "epoll listener" : "thread listener";
        for (int connections : {1, 4}) {
            std::vector<LoadFigures> ours;
            std::vector<LoadFigures> plain[Clients];
            for (int round = 0; round < 3; ++round) {
                ours.push_back(sendLoad(listener.port, file, connections, repeat(Messages)));
                for (int c = 0; c < Clients; ++c)
                    plain[c].push_back(plainLoad(clients[c], listener.port, Messages, connections));
            }
            int fastest = 0;
            for (int c = 1; c < Clients; ++c)
                if (medianOf(plain[c], &LoadFigures::perSecond)
                    > medianOf(plain[fastest], &LoadFigures::perSecond))
                    fastest = c;
            const auto& faster = plain[fastest];
            const std::string label = name + ", " + std::to_string(connections)
                                      + (connections == 1 ? " connection" : " connections");
            report("obrantis-send, 200,000 messages, " + label + " (vs " + clients[fastest] + ")",
                   medianOf(ours, &LoadFigures::perSecond) / 1000,
                   medianOf(faster, &LoadFigures::perSecond) / 1000, 0.8, "k/s", true);
            report("  99th-percentile round trip", medianOf(ours, &LoadFigures::p99),
                   medianOf(faster, &LoadFigures::p99), 2);
            report(std::string("  CPU time a message (vs ") + clients[fastest] + ")",
                   medianOf(ours, &LoadFigures::cpuPerMessage),
                   medianOf(faster, &LoadFigures::cpuPerMessage), 1.3, "us");
            if (connections == 4 && name == "epoll listener") {
                reference.perSecond = medianOf(ours, &LoadFigures::perSecond);
                reference.p99 = medianOf(ours, &LoadFigures::p99);
            }
        }
    }
    return reference;
}

// 8. A paced run at half the unpaced rate, four connections, ten seconds:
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

// The store's writer at 16 connections: its thread's processor time a
// file, against the plain loop of the same calls (O_TMPFILE, write,
// linkat) in a process of its own, three rounds each, turn about.
void saveWriterTime(const QTemporaryDir& kept)
{
    constexpr int Files = 20000;
    std::vector<double> ours, plain;
    for (int round = 0; round < 3; ++round) {
        {
            const ListenProcess listener({"--save", kept.path()});
            plainLoad("client-epoll", listener.port, Files, 16);
            ours.push_back(listener.threadSeconds("obrantis-store") * 1e6 / Files);
        }
        QDir(kept.path()).removeRecursively();
        QDir().mkpath(kept.path());
        const Measured loop =
            measure({OBRANTIS_BASELINE, "save-loop", kept.path().toStdString(), std::to_string(Files)});
        plain.push_back(loop.cpuSeconds * 1e6 / Files);
        QDir(kept.path()).removeRecursively();
        QDir().mkpath(kept.path());
    }
    report("  --save writer's processor time a file, 16 connections (vs plain loop)", median(ours),
           median(plain), 1.3, "us");
}

} // namespace

void senderLoad()
{
    QTemporaryDir folder;
    const std::string file = loadFile(folder);
    pacedLoad(file, unpacedLoad(file));
}

// 9. Memory over a long run: 60 seconds at full speed on four connections
// against 5 seconds; the histograms are of fixed size, so nothing grows.
void senderLongRun()
{
    QTemporaryDir folder;
    const std::string file = loadFile(folder);
    const BaselineListener listener("listen-epoll");
    const LoadFigures shortRun = sendLoad(listener.port, file, 4, {"--duration", "5"});
    const LoadFigures longRun = sendLoad(listener.port, file, 4, {"--duration", "60"});
    reportGrowth("obrantis-send peak memory, 60 s run (vs 5 s run)", longRun.peakKiB / 1024,
                 shortRun.peakKiB / 1024, 1, "MiB");
}

// 20, 21. A templated load run, five values filled a message (two from a
// CSV file), against the same run with --unique-ids alone; and its memory
// over 60 seconds against 5.
void senderTemplates()
{
    QTemporaryDir folder;
    const std::string plain = loadFile(folder);
    const std::string templated = folder.filePath("adt.tpl").toStdString();
    const std::string data = folder.filePath("patients.csv").toStdString();
    {
        std::FILE* out = std::fopen(templated.c_str(), "wb");
        const std::string text =
            "MSH|^~\\&|OBRANTIS|X|LIS|X|${now}||ADT^A01|${control}|P|2.5\r"
            "EVN|A01|20260101\rPID|1||${data:id}^^^X^MR||${data:family}^JANE||19700101|F\r"
            "PV1|1|I|W^1^1||||||||||||||||V${random:8}\r";
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
        out = std::fopen(data.c_str(), "wb");
        std::fputs("id,family\n", out);
        for (int i = 0; i < 1000; ++i)
            std::fprintf(out, "%d,DOE%d\n", 10000 + i, i);
        std::fclose(out);
    }
    const std::vector<std::string> templating = {"--template", "--data", data};
    // obrantis-listen: its acknowledgements name the control ID each
    // message went with, as both runs check.
    const ListenProcess listener({});
    constexpr int Messages = 40000;
    std::vector<LoadFigures> filled, stamped;
    for (int round = 0; round < 3; ++round) {
        std::vector<std::string> withTemplate = repeat(Messages);
        withTemplate.insert(withTemplate.end(), templating.begin(), templating.end());
        filled.push_back(sendLoad(listener.port, templated, 4, withTemplate));
        std::vector<std::string> withIds = repeat(Messages);
        withIds.push_back("--unique-ids");
        stamped.push_back(sendLoad(listener.port, plain, 4, withIds));
    }
    report("obrantis-send --template, five values, 4 connections (vs --unique-ids)",
           medianOf(filled, &LoadFigures::perSecond) / 1000,
           medianOf(stamped, &LoadFigures::perSecond) / 1000, 0.85, "k/s", true);
    std::vector<std::string> shortRun = templating;
    shortRun.insert(shortRun.end(), {"--duration", "5"});
    std::vector<std::string> longRun = templating;
    longRun.insert(longRun.end(), {"--duration", "60"});
    const LoadFigures fiveSeconds = sendLoad(listener.port, templated, 4, shortRun);
    const LoadFigures sixtySeconds = sendLoad(listener.port, templated, 4, longRun);
    reportGrowth("obrantis-send --template peak memory, 60 s run (vs 5 s run)",
                 sixtySeconds.peakKiB / 1024, fiveSeconds.peakKiB / 1024, 1, "MiB");
}

// 10. obrantis-send over TLS against the same run without it, at one and
// four connections: what the handshakes and the record layer cost. Measured
// here at 0.63-0.76 times the rate and 1.1-1.3 times the 99th percentile;
// the targets leave room for a busier machine.
void senderOverTls()
{
    QTemporaryDir files;
    const std::string file = loadFile(files);
    const std::string ack = WrapMllpFrame(baselineAck());
    QTemporaryDir folder;
    const std::string certificate = folder.filePath("server.pem").toStdString();
    LoopbackTlsListener secure(certificate);
    secure.ack = ack;
    LoopbackListener plain([&](int fd) { answerFrames(fd, ack); });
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

void listenerKeeping();
void listenerValidating();

// 11. obrantis-listen against the plain epoll listener, both answering the
// epoll client's 40,000 messages at one and sixteen connections, three
// rounds each, turn about.
void listenerLoad()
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
    listenerKeeping();
    listenerValidating();
}

// The listener checking each message as obrantis-validate does
// (--validate) against itself checking none, at sixteen connections of the
// epoll client, the median of five rounds, turn about. The load's message
// is valid: both answer AA, and the difference is the check.
void listenerValidating()
{
    constexpr int Messages = 40000;
    constexpr int Connections = 16;
    std::vector<LoadFigures> checking, bare;
    for (int round = 0; round < 5; ++round) {
        {
            const ListenProcess listener({"--validate"});
            checking.push_back(plainLoad("client-epoll", listener.port, Messages, Connections));
        }
        const ListenProcess listener({});
        bare.push_back(plainLoad("client-epoll", listener.port, Messages, Connections));
    }
    report("obrantis-listen --validate, 16 connections (vs without)",
           medianOf(checking, &LoadFigures::perSecond) / 1000,
           medianOf(bare, &LoadFigures::perSecond) / 1000, 0.8, "k/s", true);
}

// The listener keeping each message in a file, then each flushed to the
// disk too, against itself keeping none; and, keeping none, against
// another listener.
void listenerKeeping()
{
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
    // One writer thread, at the floor of its design (the row below): the
    // rate is the disk's, shown for information.
    inform("obrantis-listen --save, 4 connections (vs without)",
           medianOf(saving, &LoadFigures::perSecond) / 1000,
           medianOf(bare, &LoadFigures::perSecond) / 1000, "k/s");
    saveWriterTime(kept);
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

// 18, 19. The listener answering by rule: ten rules, the last of which
// decides, and a reply of about 1 KiB from a template that fills six
// values, each against the plain ACK with no rules, at 16 connections.
void listenerRules()
{
    constexpr int Messages = 40000;
    constexpr int Connections = 16;
    QTemporaryDir folder;
    const QString rules = folder.filePath("ten.rules");
    const QString reply = folder.filePath("reply.hl7");
    QFile rulesFile(rules);
    QFile replyFile(reply);
    if (!rulesFile.open(QIODevice::WriteOnly) || !replyFile.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "bench: cannot write the rules\n");
        std::exit(2);
    }
    // Nine that the load's message passes over, of every kind of condition;
    // the tenth takes it.
    rulesFile.write("MSH-9.1=ORU AE\nMSH-9=ADT^A08 AE\nPID-3.1=UNKNOWN AE\nMSH-4!=X AR\n"
                    "PID-5.1~^ZZ AE\nPID-8=M,PID-7=19700101 AE\nMSH-10~^RETRY AE times 2\n"
                    "PV1-2=O AR\nEVN-1=A03 AE\n* AA\n");
    rulesFile.close();
    QByteArray template_ = "MSH|^~\\&|LIS|X|${MSH-3}|${MSH-4}|${now}||ACK^A01^ACK|${control}|P|2.5\n"
                           "MSA|AA|${MSH-10}\n${PID}\n";
    for (int i = 1; template_.size() < 1000; ++i)
        template_ += "NTE|" + QByteArray::number(i) + "|L|" + QByteArray(60, 'x') + "\n";
    replyFile.write(template_);
    replyFile.close();

    // Five rounds: the machine's noise moves single runs by a third.
    std::vector<LoadFigures> withRules, withReply, bare;
    for (int round = 0; round < 5; ++round) {
        {
            const ListenProcess listener({"--rules", rules});
            withRules.push_back(plainLoad("client-epoll", listener.port, Messages, Connections));
        }
        {
            const ListenProcess listener({"--rule", "* reply " + reply});
            withReply.push_back(plainLoad("client-epoll", listener.port, Messages, Connections));
        }
        const ListenProcess listener({});
        bare.push_back(plainLoad("client-epoll", listener.port, Messages, Connections));
    }
    report("obrantis-listen, ten rules, the last deciding, 16 connections (vs no rules)",
           medianOf(withRules, &LoadFigures::perSecond) / 1000,
           medianOf(bare, &LoadFigures::perSecond) / 1000, 0.85, "k/s", true);
    report("obrantis-listen, 1 KiB reply filling six values, 16 connections (vs the ACK)",
           medianOf(withReply, &LoadFigures::perSecond) / 1000,
           medianOf(bare, &LoadFigures::perSecond) / 1000, 0.8, "k/s", true);
}

// 12. A thousand connections open at once, each sending 20 messages, then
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
    reportCount("1,000 connections x 20 messages: replies", replies, Connections * 20);
    reportAbsolute("  obrantis-listen memory per open, idle connection",
                   (after - before) / Connections, 16, "KiB");
}

// 13. The first round trip over a new connection to obrantis-listen, over
// TLS against the same over plain TCP: each a run of obrantis-send with one
// message, its figure from its report; the median of 20. Each write goes at
// once (TCP_NODELAY): without it the first answer over TLS waited some
// 40 ms for a delayed acknowledgement.
void firstRoundTrips()
{
    QTemporaryDir folder;
    const std::string file = loadFile(folder);
    const std::string certificate = folder.filePath("server.pem").toStdString();
    const std::string key = folder.filePath("server.key").toStdString();
    const LoopbackCertificate made;
    made.write(certificate, key);
    const ListenProcess secure({"--tls", "--cert", QString::fromStdString(certificate), "--key",
                                QString::fromStdString(key)});
    const ListenProcess plain({});
    std::vector<double> overTls, overTcp;
    for (int round = 0; round < 20; ++round) {
        overTls.push_back(sendLoad(secure.port, file, 1, {"--tls", "--ca", certificate}).p99);
        overTcp.push_back(sendLoad(plain.port, file, 1, {}).p99);
    }
    report("first round trip, new TLS connection to obrantis-listen (vs plain TCP)",
           median(overTls), median(overTcp), 3);
}
