#include "connection.h"

#include "console.h"
#include "inputfiles.h"
#include "numbertext.h"
#include "options.h"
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

// Reply k against the earlier run's reply in its file: the same or not,
// each difference said in a line. In the disk's thread.
bool compareReplies(SendState& run, const std::string& path, std::size_t k, const MessageView* reply,
                    std::string_view bytes, std::string problem)
{
    InputFile file(path);
    std::string earlier;
    if (!file.isOpen() || !file.readAll(earlier)) {
        run.console.complain("message " + std::to_string(k) + ": cannot read " + file.shownName()
                             + ": " + file.problem());
        return false;
    }
    const std::optional<MessageView> before = MessageView::read(earlier, problem);
    std::string lines;
    std::size_t differences = 0;
    if (before && reply)
        differences = compareMessages({*before, {}}, {*reply, {}}, run.options.ignored,
                                      "message " + std::to_string(k), lines);
    else if (earlier != bytes) {
        lines = "message " + std::to_string(k) + ": the replies differ, and one is not HL7 ("
                + problem + ")\n";
        differences = 1;
    }
    for (std::size_t at = 0; at < lines.size();) {
        const std::size_t end = lines.find('\n', at);
        run.console.complain(lines.substr(at, end - at));
        at = end + 1;
    }
    return differences == 0;
}

// One receive buffer a thread: a worker reads one connection at a time.
char* readBuffer()
{
    thread_local std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(ReadSize);
    return buffer.get();
}

} // namespace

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

Connection::Connection(SendState& state, Tally& tally, int number, int count, std::int64_t rounds)
    : state(state)
    , options(state.options)
    , tally(&tally)
    , number(number)
    , roundsLeft(rounds)
    , interval(options.rate > 0 ? std::chrono::duration_cast<Clock::duration>(
                   std::chrono::duration<double>(count / options.rate))
                                : Clock::duration::zero())
    , filler(state.runMark)
{
}

void Connection::start()
{
    deadline = Clock::now() + state.timeout;
    // The connections' slots are spread evenly over each interval.
    due = state.scheduleStart + interval * (number - 1) / std::max(1, options.connections);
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
    if (rules[phase].onReady && !state.failed())
        (this->*rules[phase].onReady)(readable, writable);
}

void Connection::overdue(sys::Clock::time_point now)
{
    if (rules[phase].onOverdue && !state.failed())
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
    state.fail(kind, "message " + std::to_string(messageNumber) + ": " + what);
    finish();
}

void Connection::unwatchable(const sys::Result& failure)
{
    const std::string what = "the connection to " + state.destination()
                             + " cannot be watched for events: " + sys::errorText(failure.error);
    if (messageNumber > 0)
        return fail(Trouble::Receive, what);
    state.fail(Trouble::Connect, what);
    finish();
}

void Connection::finish()
{
    if (phase == Done)
        return;
    // Its share done, in order: over TLS, the close_notify goes first.
    if (stream && !state.failed() && !listenerClosed)
        (void)stream->closeOrderly(); // a listener gone meanwhile cannot hear it
    phase = Done;
    stream.reset();
    attempt.reset();
    if (--state.unfinished == 0)
        state.stop.wake();
}

// --- Connecting ---------------------------------------------------------

void Connection::tryNextAddress()
{
    int lastError = 0;
    for (; candidate < state.endpoints.size(); ++candidate) {
        const sys::Endpoint& endpoint = state.endpoints[candidate];
        const sys::Result opened = sys::openTcp(endpoint.family);
        if (!opened.done()) {
            return cannotConnect(Trouble::Connect, sys::errorText(opened.error));
        }
        // The attempt before, if any, is closed only once this one is open:
        // a new socket with the old one's number would look to the event
        // loop like the one it watches already.
        sys::OwnedHandle next(sys::Handle(opened.value));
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
        if (++candidate < state.endpoints.size())
            return tryNextAddress();
        attempt.reset();
        return cannotConnect(Trouble::Connect, sys::errorText(outcome.error));
    }
    std::string problem;
    stream = state.streams.make(std::move(attempt), problem);
    if (!stream)
        return cannotConnect(Trouble::Handshake, problem);
    phase = Handshake;
    continueHandshake();
}

void Connection::connectOverdue(Clock::time_point)
{
    attempt.reset();
    cannotConnect(Trouble::Timeout, "timed out after " + state.timeoutText());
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
    nextMessage(Clock::now());
}

void Connection::handshakeOverdue(Clock::time_point)
{
    stream.reset();
    cannotConnect(Trouble::Timeout, "the TLS handshake did not finish within " + state.timeoutText());
}

// A connection that could not be made: the end of the run, or, when it is
// one made again (--reconnect), one failed attempt of ten.
void Connection::cannotConnect(Trouble kind, const std::string& why)
{
    const std::string what = "cannot connect to " + state.destination() + ": " + why;
    if (!options.reconnect || !connectedOnce) {
        state.fail(kind, what);
        return finish();
    }
    if (++failedAttempts >= MostFailedAttempts) {
        state.console.complain("connection " + std::to_string(number) + ": " + what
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
        state.console.say("message " + std::to_string(messageNumber) + " (connection "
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
    deadline = Clock::now() + state.timeout;
    tryNextAddress();
}

// --- Pausing ------------------------------------------------------------

void Connection::nextMessage(Clock::time_point now)
{
    // No message starts after the end of a timed run, or in a paced run is
    // due after it; a paced timed run still lasts its time, so that the
    // rate it reached is counted over the whole of it.
    if (roundsLeft == 0 || now >= state.endAt)
        return finish();
    if (interval.count() > 0 && due >= state.endAt) {
        due = state.endAt;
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
    const Outgoing& set = state.messages[next];
    sentRead = false;
    // The number it goes out with, from --seq-start.
    const std::int64_t seq = messageNumber + options.seqStart - 1;
    if (set.pattern) {
        filler.fill(set, seq, options.data.get(), options.raw, built);
        wire = built;
        // The control ID it went with, for the check of MSA-2.
        const MessageView* filled = sentMessage();
        controlId.assign(filled ? filled->headerField(10) : std::string_view());
        return;
    }
    if (options.uniqueIds && set.stampable) {
        // A header of its own: the control ID and the time of sending.
        controlId = uniqueControlId(set, seq);
        composeOutgoing(set, options.raw, hl7Timestamp(std::chrono::system_clock::now()), controlId,
                        built);
        wire = built;
        return;
    }
    // The same bytes each time: framed once, when the set was read.
    controlId = set.controlId;
    wire = options.raw ? set.payload() : set.framed();
}

void Connection::startExchange()
{
    // Closed between two messages: made again before the next goes.
    if (listenerClosed && options.reconnect)
        return reconnectLater();
    messageNumber = ++state.numbered;
    // --data-once: the rows are done, and so is the run.
    if (options.dataOnce && options.data
        && messageNumber > std::int64_t(options.data->rows.size()))
        return finish();
    if (listenerClosed)
        return fail(Trouble::Closed, "connection closed by " + state.destination());
    // What came between two messages answers neither.
    if (!options.raw && !frames.pending().empty()) {
        warnSkipped("before the message", frames.pending());
        frames.clear();
    }
    prepareMessage();
    if (state.sentStore.isOpen())
        keep(SendState::KeepSent, sentPayload());
    tally->noteSent();
    ++sentCount;
    phase = Sending;
    offset = 0;
    rawReply.clear();
    sentAt = Clock::now();
    if (interval.count() == 0)
        due = sentAt;
    deadline = sentAt + state.timeout;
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
    if (writable && phase == Sending && !state.failed())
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
    if (state.messages[next].answerAsked == Outgoing::AnswerAsked::Never)
        return doneWithoutAnswer("no answer asked (MSH-15 NE)");
    // A reply may have come while the message was still going out.
    if (!options.raw)
        takeFrames();
}

void Connection::sendOverdue(Clock::time_point)
{
    fail(Trouble::Timeout,
         state.destination() + " did not take the message within " + state.timeoutText());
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
        return complete(std::exchange(rawReply, {}), lastByte);
    if (now < deadline)
        return;
    // One that asks for an answer only on an error (MSH-15 ER) got none:
    // it was taken.
    if (state.messages[next].answerAsked == Outgoing::AnswerAsked::OnError)
        return doneWithoutAnswer("no answer within " + state.timeoutText()
                                 + ", none is sent on success (MSH-15 ER)");
    fail(Trouble::Timeout, "no reply from " + state.destination() + " within "
                               + state.timeoutText() + partOfAFrame());
}

// What came of a reply that never ended, as the words for its loss say it.
std::string Connection::partOfAFrame() const
{
    const std::size_t came = frames.pending().size();
    if (options.raw || came == 0)
        return {};
    return "; " + std::to_string(came) + (came == 1 ? " byte" : " bytes")
           + " of a frame came, without its end";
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
            return complete(std::exchange(rawReply, {}), lastByte);
        // Between messages, the next one says so.
        if (phase == Pausing)
            return;
        return fail(Trouble::Closed, "connection closed by " + state.destination()
                                         + " before the reply" + partOfAFrame());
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
                    "cannot connect to " + state.destination() + ": " + stream->failureText(result));
    fail(kind, doing + state.destination() + " failed: " + stream->failureText(result));
}

void Connection::warnSkipped(std::string_view where, std::string_view bytes)
{
    StrayBytes stray;
    stray.add(bytes);
    state.console.complain("message " + std::to_string(messageNumber) + ": " + stray.text(where));
}

void Connection::takeFrames()
{
    std::string skipped;
    const bool framed = frames.nextFrame(replyFrame, skipped);
    if (!skipped.empty())
        warnSkipped("outside a frame", skipped);
    if (framed)
        complete(replyFrame.payload, Clock::now());
}

// The exchange's end: the reply read once, then judged, checked, kept,
// compared and shown, each step with that reading.
void Connection::complete(const std::string& reply, Clock::time_point came)
{
    std::string problem;
    const MessageView* replied = replyView.reset(reply, problem) ? &replyView : nullptr;
    judge(replied, came);
    if (!options.expectations.empty())
        checkExpectations(replied, problem);
    if (state.replyStore.isOpen())
        keep(SendState::KeepReply, reply);
    if (!options.compareFolder.empty())
        compareWithEarlier(replied, reply, problem);
    if (!show(reply))
        return;
    if (!options.raw)
        dropWhatFollows();
    advance(true, came);
}

// What came with the reply, after it: nothing was asked for. A whole frame
// is a reply too many (a second answer to the message, which may say
// otherwise than the first): said and counted, and it fails the run as an
// answer to another message does. Other bytes are said and skipped.
void Connection::dropWhatFollows()
{
    std::string stray;
    while (frames.nextFrame(extraFrame, stray)) {
        if (!stray.empty())
            warnSkipped("after the reply", std::exchange(stray, {}));
        tally->noteReplyTooMany();
        StrayBytes shown;
        shown.add(extraFrame.payload);
        state.console.complain(messageHead() + ": a reply too many, after its reply: "
                               + shown.text("in a frame"));
    }
    if (!stray.empty())
        warnSkipped("after the reply", stray);
    if (!frames.pending().empty()) {
        warnSkipped("after the reply", frames.pending());
        frames.clear();
    }
}

// What the reply says of the message: counted, and said in its status line.
void Connection::judge(const MessageView* reply, Clock::time_point came)
{
    const Verdict verdict = judgeReply(reply, controlId, options.accepted);
    tally->noteReply(verdict, came - due, came - sentAt, came);
    ++replies;
    if (options.statusLines())
        state.console.say(messageHead() + ": " + std::string(verdict.code) + " in "
                          + durationText(came - sentAt)
                          + (verdict.accepted || options.accepted.empty()
                                 ? ""
                                 : ", not accepted (--accept " + acceptedText(options.accepted)
                                       + ")"));
    if (verdict.mismatch)
        state.console.complain("message " + std::to_string(messageNumber)
                               + ": the reply acknowledges control ID '"
                               + std::string(verdict.acknowledged) + "', not '" + controlId
                               + "' that was sent");
}

// The reply on standard output, as --show asks.
bool Connection::show(std::string_view reply)
{
    std::string problem;
    if (!state.console.show(reply, options.show, problem)) {
        fail(Trouble::Output, "cannot write the replies to standard output: " + problem);
        return false;
    }
    // One message at a time: each reply shows as it comes.
    if (!options.isLoadRun() && !state.console.flushOutput(problem)) {
        fail(Trouble::Output, "cannot write the replies to standard output: " + problem);
        return false;
    }
    return true;
}

// "message 7", and its connection's number when there are several.
std::string Connection::messageHead() const
{
    std::string line = "message " + std::to_string(messageNumber);
    if (options.connections > 1)
        line += " (connection " + std::to_string(number) + ")";
    return line;
}

// The message as it went out, without its frame.
std::string_view Connection::sentPayload() const
{
    std::string_view payload = wire;
    if (!options.raw && payload.size() >= 3)
        payload = payload.substr(1, payload.size() - 3); // the frame's three bytes
    return payload;
}

// The message as it went out, read: the set's own reading, read when the
// set was; or, for a message filled or stamped for this sending, its bytes
// read once. Nothing when it is no HL7 message.
const MessageView* Connection::sentMessage()
{
    const Outgoing& set = state.messages[next];
    if (!set.pattern && !(options.uniqueIds && set.stampable))
        return set.view ? &*set.view : nullptr;
    if (!sentRead) {
        std::string problem;
        sentReadable = sent.reset(sentPayload(), problem);
        sentRead = true;
    }
    return sentReadable ? &sent : nullptr;
}

// A message or reply kept, numbered as the message is, by the disk's
// thread; a file that cannot be written ends the run there, as nothing
// kept is said to be.
void Connection::keep(SendState::DiskWork what, std::string_view bytes)
{
    StoreWriter::Job job;
    job.token = what;
    job.message = std::string(bytes);
    job.number = messageNumber;
    job.controlId = controlId;
    job.store = what == SendState::KeepSent ? &state.sentStore : &state.replyStore;
    state.disk->submitWithin(std::move(job), SendState::DiskBudget);
}

// The reply against the earlier run's reply to the same message, field by
// field, by the disk's thread (which reads the earlier file); each
// difference a line.
void Connection::compareWithEarlier(const MessageView* reply, std::string_view bytes,
                                    const std::string& unreadable)
{
    const auto k = std::size_t(messageNumber);
    if (k > state.earlierReplies.size()) {
        state.console.complain("message " + std::to_string(k) + ": a reply came, and "
                               + options.compareFolder + " has none for it (an extra reply)");
        tally->noteExtra();
        return;
    }
    // The reply's bytes and its reading go with the job: read once.
    auto copy = std::make_shared<const std::string>(bytes);
    std::optional<MessageView> reading;
    if (reply)
        reading = reply->over(*copy);
    StoreWriter::Job job;
    job.token = SendState::Compare;
    job.number = messageNumber;
    job.taskBytes = copy->size();
    job.task = [&run = state, copy, reading = std::move(reading), unreadable,
                path = state.earlierReplies[k - 1], k](std::string&) {
        const bool same = compareReplies(run, path, k, reading ? &*reading : nullptr, *copy,
                                         unreadable);
        run.diskBooks.noteCompared(same);
        return same;
    };
    state.disk->submitWithin(std::move(job), SendState::DiskBudget);
}

// Each --expect against the reply, the message as it went out at hand for
// the values it names.
void Connection::checkExpectations(const MessageView* reply, const std::string& problem)
{
    static const MessageView none;
    const MessageView* sentView = sentMessage();
    std::uint64_t failed = 0;
    std::string expected;
    std::string came;
    for (std::size_t i = 0; i < options.expectations.size(); ++i) {
        const Expectation& expectation = options.expectations[i];
        if (reply
            && expectation.check(*reply, sentView ? *sentView : none, charsets, expected, came))
            continue;
        failed |= std::uint64_t(1) << i;
        state.console.complain("message " + std::to_string(messageNumber) + ": expected "
                               + (reply ? expected + ", came " + came
                                        : expectation.text() + ", came a reply that is not "
                                          "HL7 (" + problem + ")"));
    }
    tally->noteExpectations(failed);
}

void Connection::doneWithoutAnswer(const std::string& why)
{
    tally->noteNoAnswerAsked(Clock::now());
    if (options.statusLines())
        state.console.say(messageHead() + ": " + why);
    advance();
}

// The next message of the share, or the next round, at its time; after a
// loss, once the connection is made again.
void Connection::advance(bool connected, Clock::time_point now)
{
    if (++next == state.messages.size()) {
        next = 0;
        --roundsLeft;
    }
    due += interval;
    if (!connected) {
        // Nothing more to send: the share ends here, not on a new connection.
        if (roundsLeft == 0 || now >= state.endAt)
            return finish();
        return reconnectLater();
    }
    nextMessage(now);
}

// --- Done ---------------------------------------------------------------

Pollable::Interest Connection::waitForNothing() const
{
    return {};
}
