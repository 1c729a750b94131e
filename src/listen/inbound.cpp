#include "inbound.h"

#include "console.h"
#include "mllp.h"
#include "state.h"

#include <algorithm>

namespace {

// How long a TLS handshake may take before the connection is given up.
constexpr auto HandshakeLimit = std::chrono::seconds(10);
// The pause between the two writes of a split answer.
constexpr auto SplitPause = std::chrono::milliseconds(200);
// Reads a turn: a flood on one connection leaves the others their turn.
constexpr int ReadsATurn = 16;
// A sender that sends on and on without reading its answers is read no
// more until they go: what waits for it stays bounded.
constexpr std::size_t MostUnsent = 1 << 20;
constexpr std::size_t MostWaiting = 4096;

} // namespace

Inbound::Inbound(ListenState& state, std::unique_ptr<Stream> stream, const std::string& address,
                 std::uint64_t number)
    : state(state)
    , stream(std::move(stream))
    , number(number)
    , name(connectionName(number, address))
    , address(address)
    , handshakeEnds(Clock::now() + HandshakeLimit)
    , lastHeard(Clock::now())
    , lastAnswered(lastHeard)
    , frames(state.options.maxBytes)
{
    continueHandshake();
}

Pollable::Interest Inbound::interest() const
{
    if (phase == Closed)
        return {};
    if (phase == Handshake)
        return {stream->handle(), stream->wantsRead(), stream->wantsWrite()};
    const bool reading = !stopping && !senderDone && !closeAfterWrite && !resetAfterWrite
                         && !backedUp() && !waitsForStore();
    return {stream->handle(), reading, !out.empty()};
}

sys::Deadline Inbound::dueAt() const
{
    if (phase == Closed)
        return sys::NoDeadline;
    if (phase == Handshake)
        return handshakeEnds;
    sys::Deadline due = sys::NoDeadline;
    // An answer waiting for its file is due when the store says so.
    if (!answers.empty() && !answers.front().saving)
        due = answers.front().at;
    // Waiting for an answer (its delay, its file, its write) is not idle:
    // the time counts from the answer.
    if (state.options.idleTimeoutSeconds > 0 && idle())
        due =
            std::min(due, std::max(lastHeard, lastAnswered)
                              + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(state.options.idleTimeoutSeconds)));
    return due;
}

void Inbound::ready(bool readable, bool writable)
{
    if (phase == Handshake)
        return continueHandshake();
    if (phase != Open)
        return;
    if (writable && !out.empty())
        writeSome();
    if (readable && phase == Open && !stopping && !senderDone)
        readSome();
}

void Inbound::overdue(Clock::time_point now)
{
    if (phase == Handshake)
        return close("the TLS handshake did not finish within 10 s");
    if (phase != Open)
        return;
    giveDueAnswers(now);
    if (phase == Open && state.options.idleTimeoutSeconds > 0 && idle() && now >= dueAt()) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g s", state.options.idleTimeoutSeconds);
        close(std::string("idle for ") + seconds);
    }
}

void Inbound::unwatchable(const sys::Result& failure)
{
    state.console.complain(name + ": cannot be watched for events: " + sys::errorText(failure.error));
    close("cannot be watched for events");
}

bool Inbound::backedUp() const
{
    return out.size() >= MostUnsent || answers.size() >= MostWaiting;
}

bool Inbound::waitsForStore() const
{
    return saving > 0 && state.storeFull();
}

void Inbound::stop()
{
    // What had arrived when the stop came is finished too: read it first.
    if (phase == Open && !stopping && !senderDone)
        readSome();
    stopping = true;
    if (phase == Handshake || (phase == Open && idle()))
        close("the listener stopped");
}

Inbound::Clock::time_point Inbound::lastDue() const
{
    Clock::time_point last = Clock::now();
    for (const PendingAnswer& answer : answers)
        last = std::max(last, answer.at);
    return last;
}

void Inbound::continueHandshake()
{
    const sys::Result shaken = stream->handshake();
    if (shaken.kind == sys::Result::WouldBlock)
        return;
    if (!shaken.done()) {
        state.console.complain(name + " refused: " + stream->failureText(shaken));
        return close("TLS handshake failed");
    }
    phase = Open;
}

// --- Reading ------------------------------------------------------------

void Inbound::readSome()
{
    char buffer[64 * 1024];
    StrayBytes stray;
    for (int turn = 0; turn < ReadsATurn && phase == Open && !backedUp() && !waitsForStore();
         ++turn) {
        const sys::Result got = stream->read(buffer, sizeof buffer);
        if (got.kind == sys::Result::WouldBlock)
            break;
        if (got.closedInOrder()) {
            senderDone = true;
            if (idle())
                close("closed by the sender");
            break;
        }
        if (!got.done()) {
            close("lost: " + stream->failureText(got));
            break;
        }
        state.bytes += got.value;
        lastHeard = Clock::now();
        frames.feed(std::string_view(buffer, std::size_t(got.value)));
        takeFrames(stray);
        // Nothing more waits: spare the read that would only say so.
        if (phase != Open
            || (std::size_t(got.value) < sizeof buffer && stream->shortReadTakesAll()))
            break;
    }
    // What came outside the frames of this burst, in one line.
    if (!stray.empty())
        state.console.complain(name + ": " + stray.text("outside a frame"));
}

void Inbound::takeFrames(StrayBytes& stray)
{
    std::string skipped;
    while (phase == Open && !closeAfterWrite && !resetAfterWrite) {
        const std::optional<MllpFrame> frame = frames.nextFrame(skipped);
        stray.add(skipped);
        skipped.clear();
        if (!frame)
            break;
        take(*frame);
    }
    // A frame past the limit whose head names no message will not be
    // answered: its connection closes now, not when (if ever) it ends.
    if (phase == Open && frames.oversizeHead()) {
        std::string problem;
        if (!readSeparators(*frames.oversizeHead(), problem)) {
            const std::int64_t message = ++state.received;
            state.console.complain(headOf(message) + ": message too large: more than --max-bytes "
                                 + std::to_string(state.options.maxBytes)
                                 + " bytes, and no readable MSH; connection closed");
            state.noteGiven("no answer");
            close("message too large");
        }
    }
}

void Inbound::take(const MllpFrame& frame)
{
    const std::int64_t message = ++state.received;
    // The message is read once, here, and its reading handed on.
    std::string unreadable;
    const MessageView* view = reading.reset(frame.payload, unreadable) ? &reading : nullptr;
    if (frame.truncated())
        return takeTooLarge(frame, view, message);
    showMessage(frame.payload);
    const AnswerPlan plan =
        planAnswer(view, message, state.options, state.rules,
                   {AckCode::Accept, {}, state.nextControlId(), state.clock.now(), {}, {}});
    if (plan.validity == Validity::Invalid)
        ++state.invalid;
    const MadeAnswer made = makeAnswer(plan, view, frame.payload, unreadable, message,
                                       state.options.maxBytes, state.rules.charsets);
    const AckReply& ack = made.ack;
    if (!made.tooLarge.empty())
        state.console.complain(headOf(message) + ": " + made.tooLarge + "; answered AR");
    if (!ack.readable)
        state.console.complain(headOf(message) + ": not an HL7 message: " + ack.problem);
    PendingAnswer& next = queueAnswer(ack, message, plan.fault, plan.delayMs);
    if (state.talking())
        next.note = ruleNote(plan);
    giveOnceKept(next, frame.payload, message, plan.request, ack.messageControlId);
}

// A frame past --max-bytes: answered AR when its header can be read, its
// connection closed when not.
void Inbound::takeTooLarge(const MllpFrame& frame, const MessageView* view, std::int64_t message)
{
    const std::string tooLarge = "message too large: " + std::to_string(frame.size)
                                 + " bytes, more than --max-bytes "
                                 + std::to_string(state.options.maxBytes);
    if (!view) {
        state.console.complain(headOf(message) + ": " + tooLarge + "; dropped, connection closed");
        state.noteGiven("no answer");
        return close("message too large");
    }
    state.console.complain(headOf(message) + ": " + tooLarge + "; dropped, answered AR");
    const AckReply ack = acknowledge(
        *view, {AckCode::Reject, {207, tooLarge}, state.nextControlId(), state.clock.now(), {}, {}},
        &state.rules.charsets);
    queueAnswer(ack, message, state.options.faultFor(message));
    giveDueAnswers(Clock::now());
}

// The message on standard output, until it refuses one: then said once,
// and answering and keeping go on.
void Inbound::showMessage(std::string_view bytes)
{
    std::string problem;
    if (state.showing && !state.console.show(bytes, state.options.show, problem))
        state.stopShowing(problem);
}

// After the answer in its status line: what the check found, and the
// rules that decided.
std::string Inbound::ruleNote(const AnswerPlan& plan)
{
    std::string by;
    for (const Rule* delay : plan.delays)
        by += (by.empty() ? "" : ", ") + delay->action + " by " + delay->where;
    if (const Rule* rule = plan.rule)
        by += (by.empty() ? "" : ", ")
              + (rule->kind == Rule::Reply ? "reply " + rule->replyFile + " " : std::string())
              + "by " + rule->where;
    const std::string checked = validityNote(plan);
    const std::string note = checked + (checked.empty() || by.empty() ? "" : "; ") + by;
    return note.empty() ? std::string() : " (" + note + ")";
}

// Nothing is acknowledged that was not kept: with --save, the answer waits
// for its file; otherwise it goes when due.
void Inbound::giveOnceKept(PendingAnswer& answer, std::string_view bytes, std::int64_t message,
                           const AckRequest& request, const std::string& controlId)
{
    if (!state.writer)
        return giveDueAnswers(Clock::now());
    answer.saving = true;
    answer.number = message;
    answer.request = request;
    ++saving;
    state.storeQueued += bytes.size();
    StoreWriter::Job job;
    job.token = number;
    job.message = std::string(bytes);
    job.number = message;
    job.controlId = controlId;
    state.writer->submit(std::move(job));
}

void Inbound::saved(StoreWriter::Result result)
{
    const auto waiting = std::find_if(answers.begin(), answers.end(), [&](const PendingAnswer& answer) {
        return answer.saving && answer.number == result.number;
    });
    if (phase != Open || waiting == answers.end())
        return;
    waiting->saving = false;
    --saving;
    if (!result.kept) {
        state.console.complain(headOf(waiting->number) + ": " + result.problem);
        waiting->request.code = AckCode::Reject;
        waiting->request.error = {207, result.problem};
        waiting->request.findings.clear(); // the AR says why it was not kept
        waiting->note.clear();
        settleDelivery(*waiting,
                       acknowledge(result.message, waiting->request, &state.rules.charsets));
    }
    giveDueAnswers(Clock::now());
}

// --- Answering ----------------------------------------------------------

// How the lines about a message begin.
std::string Inbound::headOf(std::int64_t message) const
{
    return "message " + std::to_string(message) + " from " + address;
}

Inbound::PendingAnswer& Inbound::queueAnswer(const AckReply& ack, std::int64_t message,
                                      const Fault* fault, int delayMs)
{
    PendingAnswer& next = answers.emplace_back();
    next.at = Clock::now();
    if (delayMs >= 0) {
        next.at += std::chrono::milliseconds(delayMs);
    } else if (state.options.delayMaxMs > 0) {
        std::uniform_int_distribution<int> pick(state.options.delayMinMs, state.options.delayMaxMs);
        next.at += std::chrono::milliseconds(pick(state.rules.random));
    }
    if (state.talking())
        next.line = headOf(message) + ": " + (ack.messageType.empty() ? "-" : ack.messageType) + " "
                    + (ack.messageControlId.empty() ? "-" : ack.messageControlId) + ": ";
    next.fault = fault;
    settleDelivery(next, ack);
    return next;
}

// What an answer does when its time comes: a fault that sends nothing
// stays as it is; otherwise the acknowledgement goes, framed, or none when
// enhanced mode says so.
void Inbound::settleDelivery(PendingAnswer& answer, const AckReply& ack)
{
    const Fault::Kind fault = answer.fault ? answer.fault->kind : Fault::AE;
    answer.bytes.clear();
    answer.code = ack.code;
    if (fault == Fault::Silence)
        answer.kind = Kind::Silence;
    else if (fault == Fault::Close)
        answer.kind = Kind::Close;
    else if (fault == Fault::Reset)
        answer.kind = Kind::Reset;
    else if (!ack.send)
        answer.kind = Kind::Withheld;
    else {
        answer.kind = fault == Fault::Split ? Kind::Split : Kind::Acknowledgement;
        answer.bytes = WrapMllpFrame(ack.text);
    }
}

void Inbound::giveDueAnswers(Clock::time_point now)
{
    while (phase == Open && !answers.empty() && answers.front().at <= now && !answers.front().saving
           && !closeAfterWrite && !resetAfterWrite) {
        PendingAnswer due = std::move(answers.front());
        answers.pop_front();
        lastAnswered = now;
        switch (due.kind) {
        case Kind::SecondHalf:
            out += due.bytes;
            continue;
        case Kind::Withheld:
        case Kind::Silence:
        case Kind::Close:
        case Kind::Reset:
            if (state.talking())
                state.say(due.line
                        + (due.kind == Kind::Close   ? "no answer, connection closed"
                           : due.kind == Kind::Reset ? "no answer, connection reset"
                                                     : "no answer")
                        + due.note);
            state.noteGiven("no answer");
            closeAfterWrite = due.kind == Kind::Close;
            resetAfterWrite = due.kind == Kind::Reset;
            continue;
        case Kind::Split: {
            const std::size_t half = due.bytes.size() / 2;
            out.append(due.bytes, 0, half);
            PendingAnswer rest;
            rest.at = now + SplitPause;
            rest.kind = Kind::SecondHalf;
            rest.bytes = due.bytes.substr(half);
            answers.push_front(std::move(rest));
            if (state.talking())
                state.say(due.line + due.code + " in two writes" + due.note);
            break;
        }
        case Kind::Acknowledgement:
            out += due.bytes;
            if (state.talking())
                state.say(due.line + due.code + due.note);
            break;
        }
        state.noteGiven(due.code);
    }
    writeSome();
}

void Inbound::writeSome()
{
    while (phase == Open && written < out.size()) {
        const sys::Result sent = stream->write(out.data() + written, out.size() - written);
        if (sent.kind == sys::Result::WouldBlock)
            return;
        if (!sent.done())
            return close("lost: " + stream->failureText(sent));
        written += std::size_t(sent.value);
    }
    if (phase != Open)
        return;
    if (!out.empty())
        lastAnswered = Clock::now();
    out.clear();
    written = 0;
    if (resetAfterWrite)
        return close("reset on purpose", true);
    if (closeAfterWrite)
        return close("closed on purpose");
    if (idle() && senderDone)
        return close("closed by the sender");
    if (idle() && stopping)
        return close("the listener stopped");
}

void Inbound::close(const std::string& why, bool reset)
{
    if (phase == Closed)
        return;
    if (reset) {
        if (const sys::Result set = sys::resetOnClose(stream->underlying().handle()); !set.done())
            state.console.complain(name + ": cannot reset the connection ("
                                 + sys::errorText(set.error) + "): it is closed in order instead");
    } else if (phase == Open) {
        // An orderly end: over TLS, the close_notify goes before the close.
        // A peer gone meanwhile cannot hear it; the close is the same.
        (void)stream->closeOrderly();
    }
    stream.reset();
    phase = Closed;
    // A frame begun and never ended is lost with the connection: said, as
    // any message not kept is.
    if (const std::size_t lost = frames.unfinished(); lost > 0)
        state.console.complain(name + ": " + std::to_string(lost)
                             + " bytes of an unfinished frame dropped (" + why + ")");
    state.say(name + " closed: " + why);
    state.closed.push_back(this);
}
