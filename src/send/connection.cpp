#include "connection.h"

#include "console.h"
#include "options.h"
#include "inputfiles.h"
#include "tally.h"
#include "timestamp.h"

#include <cstdio>
#include <ctime>

namespace {

constexpr std::size_t ReadSize = 64 * 1024;

// Reconnecting (--reconnect): the first wait, the longest, and how many
// failed attempts in a row make a connection give up.
constexpr auto FirstBackOff = std::chrono::milliseconds(100);
constexpr auto MostBackOff = std::chrono::milliseconds(5000);
constexpr int MostFailedAttempts = 10;

// One receive buffer a thread: a worker reads one connection at a time.
char* readBuffer()
{
    thread_local std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(ReadSize);
    return buffer.get();
}

} // namespace

namespace {

// Messages the run is to send; -1 when its duration decides. With
// --data-once, no more than the rows.
std::int64_t plannedCount(const SendOptions& options, std::size_t messages)
{
    std::int64_t planned = options.durationSeconds > 0 && !options.repeatGiven
                               ? -1
                               : std::int64_t(messages) * options.repeat;
    if (options.dataOnce && options.data) {
        const auto rows = std::int64_t(options.data->rows.size());
        planned = planned < 0 ? rows : std::min(planned, rows);
    }
    return planned;
}

// What makes ${control} unique to this run: the second it began, in base
// 36, and a mark.
std::string runMarkNow()
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return base36(std::uint64_t(seconds.count())) + "-";
}

} // namespace

RunShared::RunShared(const SendOptions& options, const std::vector<Outgoing>& messages,
                     Console& console, const StreamFactory& streams)
    : options(options)
    , messages(messages)
    , console(console)
    , streams(streams)
    , timeout(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(options.timeoutSeconds)))
    , planned(plannedCount(options, messages.size()))
    , runMark(runMarkNow())
{
}

void RunShared::fail(Trouble kind, const std::string& what)
{
    Trouble none = Trouble::None;
    if (!troubled.compare_exchange_strong(none, kind))
        return;
    console.complain(what + "; " + doneSoFar());
    stop.wake();
}

std::string RunShared::destination() const
{
    return options.host.find(':') != std::string::npos
               ? "[" + options.host + "]:" + std::to_string(options.port)
               : options.host + ":" + std::to_string(options.port);
}

std::string RunShared::timeoutText() const
{
    char text[32];
    std::snprintf(text, sizeof text, "%g s", options.timeoutSeconds);
    return text;
}

std::int64_t RunShared::repliesSoFar() const
{
    std::int64_t sum = 0;
    for (const Tally& tally : tallies)
        sum += tally.replies() + tally.noAnswersAsked();
    return sum;
}

std::int64_t RunShared::refusalsSoFar() const
{
    std::int64_t sum = 0;
    for (const Tally& tally : tallies)
        sum += tally.refusals();
    return sum;
}

std::string RunShared::doneSoFar() const
{
    const std::int64_t replied = repliesSoFar();
    if (planned < 0)
        return std::to_string(replied) + (replied == 1 ? " message" : " messages") + " done";
    return std::to_string(replied) + " of " + std::to_string(planned)
           + (planned == 1 ? " message" : " messages") + " done";
}

const Connection::PhaseRules Connection::rules[] = {
    // Connecting
    {&Connection::waitForConnect, &Connection::connectReady, &Connection::connectOverdue},
    // Handshake
    {&Connection::waitForHandshake, &Connection::handshakeReady, &Connection::handshakeOverdue},
    // Pausing
    {&Connection::waitForDueTime, &Connection::pauseReady, &Connection::dueTimeCame},
    // Sending
    {&Connection::waitToSend, &Connection::sendReady, &Connection::sendOverdue},
    // Waiting
    {&Connection::waitForReply, &Connection::replyReady, &Connection::replyOverdue},
    // Reconnecting
    {&Connection::waitToReconnect, nullptr, &Connection::reconnectTime},
    // Done
    {&Connection::waitForNothing, nullptr, nullptr},
};

Connection::Connection(RunShared& run, Tally& tally, int number, int count, std::int64_t rounds)
    : run(run)
    , options(run.options)
    , tally(&tally)
    , number(number)
    , roundsLeft(rounds)
    , interval(options.rate > 0 ? std::chrono::duration_cast<Clock::duration>(
                   std::chrono::duration<double>(count / options.rate))
                                : Clock::duration::zero())
    , filler(run.runMark)
{
}

void Connection::start()
{
    deadline = Clock::now() + run.timeout;
    // The connections' slots are spread evenly over each interval.
    due = run.scheduleStart + interval * (number - 1) / std::max(1, options.connections);
    tryNextAddress();
}

Pollable::Interest Connection::interest() const
{
    return (this->*rules[phase].waitsFor)();
}

sys::Deadline Connection::dueAt() const
{
    if (phase == Done)
        return sys::NoDeadline;
    if (phase == Pausing)
        return due;
    if (phase == Reconnecting)
        return reconnectAt;
    // Without frames, a reply ends when the listener has been silent so long.
    if (phase == Waiting && options.raw && !rawReply.empty())
        return std::min(deadline, lastByte + std::chrono::milliseconds(options.idleMs));
    return deadline;
}

void Connection::ready(bool readable, bool writable)
{
    if (rules[phase].onReady && !run.failed())
        (this->*rules[phase].onReady)(readable, writable);
}

void Connection::overdue(sys::Clock::time_point now)
{
    if (rules[phase].onOverdue && !run.failed())
        (this->*rules[phase].onOverdue)(now);
}

void Connection::fail(Trouble kind, const std::string& what)
{
    // With --reconnect, a message lost with its connection is counted, and
    // the run goes on.
    if (options.reconnect && connectedOnce
        && (kind == Trouble::Closed || kind == Trouble::Send || kind == Trouble::Receive
            || kind == Trouble::Timeout))
        return lose(kind, what);
    run.fail(kind, "message " + std::to_string(messageNumber) + ": " + what);
    finish();
}

void Connection::unwatchable(const sys::Result& failure)
{
    const std::string what = "the connection to " + run.destination()
                             + " cannot be watched for events: " + sys::errorText(failure.error);
    if (messageNumber > 0)
        return fail(Trouble::Receive, what);
    run.fail(Trouble::Connect, what);
    finish();
}

void Connection::finish()
{
    if (phase == Done)
        return;
    // Its share done, in order: over TLS, the close_notify goes first.
    if (stream && !run.failed() && !listenerClosed)
        (void)stream->closeOrderly(); // a listener gone meanwhile cannot hear it
    phase = Done;
    stream.reset();
    attempt.reset();
    if (--run.unfinished == 0)
        run.stop.wake();
}

// --- Connecting ---------------------------------------------------------

void Connection::tryNextAddress()
{
    int lastError = 0;
    for (; candidate < run.endpoints.size(); ++candidate) {
        const sys::Endpoint& endpoint = run.endpoints[candidate];
        const sys::Result opened = sys::openTcp(endpoint.family);
        if (!opened.done()) {
            return cannotConnect(Trouble::Connect, sys::errorText(opened.error));
        }
        // The attempt before, if any, is closed only once this one is open:
        // a new socket with the old one's number would look to the event
        // loop like the one it watches already.
        sys::Socket next(sys::Handle(opened.value));
        const sys::Result started = sys::startConnect(next.handle(), endpoint);
        if (started.done()) {
            attempt = std::move(next);
            phase = Connecting;
            return;
        }
        lastError = started.error;
    }
    attempt.reset();
    cannotConnect(Trouble::Connect, sys::errorText(lastError));
}

Pollable::Interest Connection::waitForConnect() const
{
    return {attempt.handle(), false, true};
}

void Connection::connectReady(bool, bool writable)
{
    if (!writable)
        return;
    const sys::Result outcome = sys::connectOutcome(attempt.handle());
    if (!outcome.done()) {
        // The next address the name has, if any.
        if (++candidate < run.endpoints.size())
            return tryNextAddress();
        attempt.reset();
        return cannotConnect(Trouble::Connect, sys::errorText(outcome.error));
    }
    std::string problem;
    stream = run.streams.make(std::move(attempt), problem);
    if (!stream)
        return cannotConnect(Trouble::Handshake, problem);
    phase = Handshake;
    continueHandshake();
}

void Connection::connectOverdue(Clock::time_point)
{
    attempt.reset();
    cannotConnect(Trouble::Timeout, "timed out after " + run.timeoutText());
}

// --- Handshake ----------------------------------------------------------

Pollable::Interest Connection::waitForHandshake() const
{
    return {stream->handle(), stream->wantsRead(), stream->wantsWrite()};
}

void Connection::handshakeReady(bool, bool)
{
    continueHandshake();
}

void Connection::continueHandshake()
{
    const sys::Result shaken = stream->handshake();
    if (shaken.kind == sys::Result::WouldBlock)
        return;
    if (!shaken.done()) {
        const std::string why = stream->failureText(shaken);
        stream.reset();
        return cannotConnect(Trouble::Handshake, why);
    }
    // Connected: a reconnection's waits start over.
    if (connectedOnce)
        tally->noteReconnection();
    connectedOnce = true;
    failedAttempts = 0;
    backOff = FirstBackOff;
    nextMessage();
}

void Connection::handshakeOverdue(Clock::time_point)
{
    stream.reset();
    cannotConnect(Trouble::Timeout, "the TLS handshake did not finish within " + run.timeoutText());
}

// A connection that could not be made: the end of the run, or, when it is
// one made again (--reconnect), one failed attempt of ten.
void Connection::cannotConnect(Trouble kind, const std::string& why)
{
    const std::string what = "cannot connect to " + run.destination() + ": " + why;
    if (!options.reconnect || !connectedOnce) {
        run.fail(kind, what);
        return finish();
    }
    if (++failedAttempts >= MostFailedAttempts) {
        run.console.complain("connection " + std::to_string(number) + ": " + what
                             + "; gave up after " + std::to_string(failedAttempts)
                             + " attempts in a row, the others go on");
        return finish();
    }
    reconnectLater();
}

// --- Reconnecting -------------------------------------------------------

// A message lost with its connection (--reconnect): counted by kind, and
// the connection made again after a wait that doubles, up to MostBackOff.
void Connection::lose(Trouble kind, const std::string& what)
{
    tally->noteLost(kind == Trouble::Closed    ? Tally::Lost::Close
                    : kind == Trouble::Timeout ? Tally::Lost::Timeout
                                               : Tally::Lost::Reset);
    if (options.statusLines())
        run.console.say("message " + std::to_string(messageNumber) + " (connection "
                        + std::to_string(number) + "): lost: " + what + "; reconnecting");
    advance(false);
}

void Connection::reconnectLater()
{
    stream.reset();
    attempt.reset();
    listenerClosed = false;
    // Nothing that came on the old connection answers a message on the new.
    frames.clear();
    rawReply.clear();
    reconnectAt = Clock::now() + backOff;
    backOff = std::min<Clock::duration>(backOff * 2, MostBackOff);
    phase = Reconnecting;
}

Pollable::Interest Connection::waitToReconnect() const
{
    return {};
}

void Connection::reconnectTime(Clock::time_point)
{
    candidate = 0;
    deadline = Clock::now() + run.timeout;
    tryNextAddress();
}

// --- Pausing ------------------------------------------------------------

void Connection::nextMessage()
{
    const auto now = Clock::now();
    // No message starts after the end of a timed run, or in a paced run is
    // due after it; a paced timed run still lasts its time, so that the
    // rate it reached is counted over the whole of it.
    if (roundsLeft == 0 || now >= run.endAt)
        return finish();
    if (interval.count() > 0 && due >= run.endAt) {
        due = run.endAt;
        roundsLeft = 0;
        phase = Pausing;
        return;
    }
    if (interval.count() > 0 && now < due) {
        phase = Pausing;
        return;
    }
    startExchange();
}

Pollable::Interest Connection::waitForDueTime() const
{
    // A close meanwhile is seen at once; once seen, nothing more can come.
    return listenerClosed ? Interest{} : Interest{stream->handle(), true, false};
}

void Connection::pauseReady(bool readable, bool)
{
    if (readable)
        readReady();
}

void Connection::dueTimeCame(Clock::time_point)
{
    if (roundsLeft == 0)
        return finish();
    startExchange();
}

// --- Sending ------------------------------------------------------------

void Connection::prepareMessage()
{
    const Outgoing& set = run.messages[next];
    if (set.pattern) {
        filler.fill(set, messageNumber, options.data.get(), options.raw, wire);
        // The control ID it went with, for the check of MSA-2.
        std::string problem;
        if (sent.reset(sentPayload(), problem))
            controlId.assign(sent.headerField(10));
        else
            controlId.clear();
        return;
    }
    if (options.uniqueIds && set.stampable) {
        // A header of its own: the control ID and the time of sending.
        controlId = uniqueControlId(set, messageNumber);
        composeOutgoing(set, options.raw, hl7Timestamp(std::chrono::system_clock::now()), controlId,
                        wire);
        return;
    }
    controlId = set.controlId;
    composeOutgoing(set, options.raw, {}, {}, wire);
}

void Connection::startExchange()
{
    // Closed between two messages: made again before the next goes.
    if (listenerClosed && options.reconnect)
        return reconnectLater();
    messageNumber = ++run.numbered;
    // --data-once: the rows are done, and so is the run.
    if (options.dataOnce && options.data
        && messageNumber > std::int64_t(options.data->rows.size()))
        return finish();
    if (listenerClosed)
        return fail(Trouble::Closed, "connection closed by " + run.destination());
    // What came between two messages answers neither.
    if (!options.raw && !frames.pending().empty()) {
        warnSkipped("before the message", frames.pending());
        frames.clear();
    }
    prepareMessage();
    if (run.sentStore.isOpen() && !keep(run.sentStore, "the message sent", sentPayload()))
        return;
    tally->noteSent();
    phase = Sending;
    offset = 0;
    rawReply.clear();
    sentAt = Clock::now();
    if (interval.count() == 0)
        due = sentAt;
    deadline = sentAt + run.timeout;
    continueSending();
}

Pollable::Interest Connection::waitToSend() const
{
    // Also reading: a reply or a close may come before the end.
    return {stream->handle(), true, true};
}

void Connection::sendReady(bool readable, bool writable)
{
    if (readable)
        readReady();
    if (writable && phase == Sending && !run.failed())
        continueSending();
}

void Connection::continueSending()
{
    while (offset < wire.size()) {
        const sys::Result sent = stream->write(wire.data() + offset, wire.size() - offset);
        if (sent.kind == sys::Result::WouldBlock)
            return;
        if (!sent.done())
            return failOver(sent, Trouble::Send, "sending to ");
        offset += std::size_t(sent.value);
    }
    phase = Waiting;
    // A message that asks for no answer (MSH-15 NE) is done once it is out.
    if (run.messages[next].answer == Outgoing::Answer::Never)
        return doneWithoutAnswer("no answer asked (MSH-15 NE)");
    // A reply may have come while the message was still going out.
    if (!options.raw)
        takeFrames();
}

void Connection::sendOverdue(Clock::time_point)
{
    fail(Trouble::Timeout,
         run.destination() + " did not take the message within " + run.timeoutText());
}

// --- Waiting ------------------------------------------------------------

Pollable::Interest Connection::waitForReply() const
{
    return {stream->handle(), true, false};
}

void Connection::replyReady(bool readable, bool)
{
    if (readable)
        readReady();
}

void Connection::replyOverdue(Clock::time_point now)
{
    if (options.raw && !rawReply.empty()
        && now - lastByte >= std::chrono::milliseconds(options.idleMs))
        return complete(std::exchange(rawReply, {}));
    if (now < deadline)
        return;
    // One that asks for an answer only on an error (MSH-15 ER) got none:
    // it was taken.
    if (run.messages[next].answer == Outgoing::Answer::OnError)
        return doneWithoutAnswer("no answer within " + run.timeoutText()
                                 + ", none is sent on success (MSH-15 ER)");
    fail(Trouble::Timeout, "no reply from " + run.destination() + " within " + run.timeoutText());
}

void Connection::readReady()
{
    char* buffer = readBuffer();
    const sys::Result got = stream->read(buffer, ReadSize);
    if (got.kind == sys::Result::WouldBlock)
        return;
    if (got.done()) {
        const std::string_view bytes(buffer, std::size_t(got.value));
        if (options.raw) {
            rawReply.append(bytes);
            lastByte = Clock::now();
        } else {
            frames.feed(bytes);
            if (phase == Waiting)
                takeFrames();
        }
        return;
    }
    if (got.closedInOrder()) {
        listenerClosed = true;
        // Without frames, the end of the stream also ends a reply.
        if (options.raw && phase == Waiting && !rawReply.empty())
            return complete(std::exchange(rawReply, {}));
        // Between messages, the next one says so.
        if (phase == Pausing)
            return;
        return fail(Trouble::Closed,
                    "connection closed by " + run.destination() + " before the reply");
    }
    failOver(got, Trouble::Receive, "receiving from ");
}

// A failed send or receive: a refusal of the server's that came right
// after the handshake (TLS 1.3 refuses a client certificate so) is a
// handshake error, said as one.
void Connection::failOver(const sys::Result& result, Trouble kind, const std::string& doing)
{
    if (stream->refusedInHandshake(result))
        return fail(Trouble::Handshake,
                    "cannot connect to " + run.destination() + ": " + stream->failureText(result));
    fail(kind, doing + run.destination() + " failed: " + stream->failureText(result));
}

void Connection::warnSkipped(std::string_view where, std::string_view bytes)
{
    StrayBytes stray;
    stray.add(bytes);
    run.console.complain("message " + std::to_string(messageNumber) + ": " + stray.text(where));
}

void Connection::takeFrames()
{
    std::string skipped;
    std::optional<MllpFrame> reply = frames.nextFrame(skipped);
    if (!skipped.empty())
        warnSkipped("outside a frame", skipped);
    if (reply)
        complete(reply->payload);
}

void Connection::complete(const std::string& reply)
{
    const auto came = Clock::now();
    const Verdict verdict = judgeReply(reply, controlId);
    tally->noteReply(verdict, came - due, came - sentAt, came);
    ++replies;
    if (options.statusLines()) {
        std::string line = "message " + std::to_string(messageNumber);
        if (options.connections > 1)
            line += " (connection " + std::to_string(number) + ")";
        run.console.say(line + ": " + verdict.code + " in " + durationText(came - sentAt));
    }
    if (verdict.mismatch)
        run.console.complain("message " + std::to_string(messageNumber)
                             + ": the reply acknowledges control ID '" + verdict.acknowledged
                             + "', not '" + controlId + "' that was sent");
    if (!options.expectations.empty())
        checkExpectations(reply);
    if (run.replyStore.isOpen() && !keep(run.replyStore, "the reply", reply))
        return;
    if (!options.compareFolder.empty())
        compareWithEarlier(reply);
    std::string problem;
    if (!run.console.show(reply, options.show, problem))
        return fail(Trouble::Output, "cannot write the replies to standard output: " + problem);
    // One message at a time: each reply shows as it comes.
    if (!options.isLoadRun())
        run.console.flushOutput();

    // Nothing else was asked for: what follows the reply is not an answer.
    if (!options.raw && !frames.pending().empty()) {
        warnSkipped("after the reply", frames.pending());
        frames.clear();
    }
    advance();
}

// The message as it went out, without its frame.
std::string_view Connection::sentPayload() const
{
    std::string_view payload = wire;
    if (!options.raw && payload.size() >= 3)
        payload = payload.substr(1, payload.size() - 3); // the frame's three bytes
    return payload;
}

// A message or reply kept, numbered as the message is; a file that cannot
// be written ends the run, as nothing kept is said to be.
bool Connection::keep(MessageStore& store, const char* what, std::string_view bytes)
{
    std::string problem;
    if (store.save(bytes, messageNumber, controlId, problem))
        return true;
    fail(Trouble::Output, "message " + std::to_string(messageNumber) + ": cannot keep " + what
                              + ": " + problem);
    return false;
}

// The reply against the earlier run's reply to the same message, field by
// field; each difference a line.
void Connection::compareWithEarlier(const std::string& reply)
{
    const auto k = std::size_t(messageNumber);
    if (k > run.earlierReplies.size()) {
        run.console.complain("message " + std::to_string(k) + ": a reply " + options.compareFolder
                             + " has none for");
        tally->noteExtra();
        return;
    }
    InputFile file(run.earlierReplies[k - 1]);
    std::string earlier;
    if (!file.isOpen() || !file.readAll(earlier)) {
        run.console.complain("message " + std::to_string(k) + ": cannot read "
                             + file.shownName() + ": " + file.problem());
        tally->noteCompared(false);
        return;
    }
    std::string problem;
    const std::optional<MessageView> before = MessageView::read(earlier, problem);
    const std::optional<MessageView> now = MessageView::read(reply, problem);
    std::string lines;
    std::size_t differences = 0;
    if (before && now)
        differences = compareMessages({*before, {}}, {*now, {}}, options.ignored,
                                      "message " + std::to_string(k), lines);
    else if (earlier != reply) {
        lines = "message " + std::to_string(k) + ": the replies differ, and one is not HL7 ("
                + problem + ")\n";
        differences = 1;
    }
    for (std::size_t at = 0; at < lines.size();) {
        const std::size_t end = lines.find('\n', at);
        run.console.complain(lines.substr(at, end - at));
        at = end + 1;
    }
    tally->noteCompared(differences == 0);
}

// Each --expect against the reply, the message as it went out at hand for
// the values it names.
void Connection::checkExpectations(const std::string& reply)
{
    std::string problem;
    const std::optional<MessageView> replied = MessageView::read(reply, problem);
    std::string sentProblem;
    const MessageView sent =
        MessageView::read(sentPayload(), sentProblem).value_or(MessageView());
    std::uint64_t failed = 0;
    std::string expected;
    std::string came;
    for (std::size_t i = 0; i < options.expectations.size(); ++i) {
        const Expectation& expectation = options.expectations[i];
        if (replied && expectation.check(*replied, sent, expected, came))
            continue;
        failed |= std::uint64_t(1) << i;
        run.console.complain("message " + std::to_string(messageNumber) + ": expected "
                             + (replied ? expected + ", came " + came
                                        : expectation.text() + ", came a reply that is not "
                                          "HL7 (" + problem + ")"));
    }
    tally->noteExpectations(failed);
}

void Connection::doneWithoutAnswer(const std::string& why)
{
    tally->noteNoAnswerAsked(Clock::now());
    if (options.statusLines()) {
        std::string line = "message " + std::to_string(messageNumber);
        if (options.connections > 1)
            line += " (connection " + std::to_string(number) + ")";
        run.console.say(line + ": " + why);
    }
    advance();
}

// The next message of the share, or the next round, at its time; after a
// loss, once the connection is made again.
void Connection::advance(bool connected)
{
    if (++next == run.messages.size()) {
        next = 0;
        --roundsLeft;
    }
    due += interval;
    if (!connected) {
        // Nothing more to send: the share ends here, not on a new connection.
        if (roundsLeft == 0 || Clock::now() >= run.endAt)
            return finish();
        return reconnectLater();
    }
    nextMessage();
}

// --- Done ---------------------------------------------------------------

Pollable::Interest Connection::waitForNothing() const
{
    return {};
}
