#include "inbound.h"

#include "console.h"
#include "header.h"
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

Inbound::Inbound(ListenState& run, std::unique_ptr<Stream> stream, const std::string& address,
                 std::uint64_t number)
    : run(run)
    , stream(std::move(stream))
    , number(number)
    , name(connectionName(number, address))
    , address(address)
    , handshakeEnds(Clock::now() + HandshakeLimit)
    , lastHeard(Clock::now())
    , frames(run.options.maxBytes)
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
    if (run.options.idleTimeoutSeconds > 0 && idle())
        due = std::min(due, lastHeard
                                + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(run.options.idleTimeoutSeconds)));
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
    if (phase == Open && run.options.idleTimeoutSeconds > 0 && idle() && now >= dueAt()) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g s", run.options.idleTimeoutSeconds);
        close(std::string("idle for ") + seconds);
    }
}

void Inbound::unwatchable(const sys::Result& failure)
{
    run.console.complain(name + ": cannot be watched for events: " + sys::errorText(failure.error));
    close("cannot be watched for events");
}

bool Inbound::backedUp() const
{
    return out.size() >= MostUnsent || answers.size() >= MostWaiting;
}

bool Inbound::waitsForStore() const
{
    return saving > 0 && run.storeFull();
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

void Inbound::continueHandshake()
{
    const sys::Result shaken = stream->handshake();
    if (shaken.kind == sys::Result::WouldBlock)
        return;
    if (!shaken.done()) {
        run.console.complain(name + " refused: " + stream->failureText(shaken));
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
        run.bytes += got.value;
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
        run.console.complain(name + ": " + stray.text("outside a frame"));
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
            const std::int64_t message = ++run.received;
            run.console.complain(headOf(message) + ": message too large: more than --max-bytes "
                                 + std::to_string(run.options.maxBytes)
                                 + " bytes, and no readable MSH; connection closed");
            run.noteGiven("no answer");
            close("message too large");
        }
    }
}

void Inbound::take(const MllpFrame& frame)
{
    const std::int64_t message = ++run.received;
    // The message is read once, here, and its reading handed on.
    std::string unreadable;
    const std::optional<MessageView> view = MessageView::read(frame.payload, unreadable);
    if (frame.truncated()) {
        const std::string tooLarge = "message too large: " + std::to_string(frame.size)
                                     + " bytes, more than --max-bytes "
                                     + std::to_string(run.options.maxBytes);
        if (!view) {
            run.console.complain(headOf(message) + ": " + tooLarge
                                 + "; dropped, connection closed");
            run.noteGiven("no answer");
            return close("message too large");
        }
        run.console.complain(headOf(message) + ": " + tooLarge + "; dropped, answered AR");
        AckReply ack = acknowledge(
            *view, {AckCode::Reject, {207, tooLarge}, run.nextControlId(), run.clock.now(), {}});
        queueAnswer(ack, message, run.options.faultFor(message));
        return giveDueAnswers(Clock::now());
    }

    std::string problem;
    if (run.showing && !run.console.show(frame.payload, run.options.show, problem)) {
        // Said once; answering and keeping go on.
        run.showing = false;
        run.console.complain("cannot write the messages to standard output (" + problem
                             + "): they are shown no more; answering and keeping go on");
    }
    // A fault on purpose goes before the rules; then the first rule that
    // decides; else the usual answer.
    const Fault* fault = run.options.faultFor(message);
    Decision decision;
    if (!fault && view && run.options.rules)
        decision = decide(*run.options.rules, *view, run.ruleUses, run.random);
    const Rule* rule = decision.rule;
    if (rule && rule->kind == Rule::FaultOnPurpose)
        fault = &rule->fault;
    AckRequest request{run.options.ack, {}, run.nextControlId(), run.clock.now(), {}};
    if (fault && (fault->kind == Fault::AE || fault->kind == Fault::AR)) {
        request.code = fault->kind == Fault::AE ? AckCode::Error : AckCode::Reject;
        const std::string code(ackCodeName(request.code));
        request.error.text = "answered " + code + " on purpose (--fault "
                             + std::to_string(fault->every) + ":" + code + ")";
    } else if (rule && rule->kind == Rule::Acknowledge) {
        applyRule(*rule, request);
    } else if (request.code != AckCode::Accept) {
        request.error.text =
            "answered " + std::string(ackCodeName(request.code)) + " as asked (--ack)";
    }
    AckReply ack = !view ? acknowledgeUnreadable(frame.payload, unreadable, request)
                   : rule && rule->kind == Rule::Reply ? reply(*rule, *view, message, request)
                                                       : acknowledge(*view, request);
    if (!ack.readable)
        run.console.complain(headOf(message) + ": not an HL7 message: " + ack.problem);
    Answer& next = queueAnswer(ack, message, fault, decision.delayMs);
    if (run.talking() && (rule || !decision.delays.empty())) {
        std::string by;
        for (const Rule* delay : decision.delays)
            by += (by.empty() ? "" : ", ") + delay->action + " by " + delay->where;
        if (rule)
            by += (by.empty() ? "" : ", ")
                  + (rule->kind == Rule::Reply ? "reply " + rule->replyFile + " " : std::string())
                  + "by " + rule->where;
        next.note = " (" + by + ")";
    }
    // Nothing is acknowledged that was not kept: the answer waits for its
    // file.
    if (run.writer) {
        next.saving = true;
        next.number = message;
        next.request = std::move(request);
        ++saving;
        run.storeQueued += frame.payload.size();
        run.writer->submit({number, frame.payload, message, ack.messageControlId});
        return;
    }
    giveDueAnswers(Clock::now());
}

void Inbound::saved(StoreWriter::Result result)
{
    const auto waiting = std::find_if(answers.begin(), answers.end(), [&](const Answer& answer) {
        return answer.saving && answer.number == result.number;
    });
    if (phase != Open || waiting == answers.end())
        return;
    waiting->saving = false;
    --saving;
    if (!result.kept) {
        run.console.complain(headOf(waiting->number) + ": " + result.problem);
        waiting->request.code = AckCode::Reject;
        waiting->request.error = {207, result.problem};
        waiting->note.clear();
        setReply(*waiting, acknowledge(result.message, waiting->request));
    }
    giveDueAnswers(Clock::now());
}

// --- Answering ----------------------------------------------------------

// How the lines about a message begin.
std::string Inbound::headOf(std::int64_t message) const
{
    return "message " + std::to_string(message) + " from " + address;
}

AckReply Inbound::reply(const Rule& rule, const MessageView& view, std::int64_t message,
                        const AckRequest& request)
{
    AckReply ack;
    ack.readable = true;
    ack.messageType = view.headerField(9);
    ack.messageControlId = view.headerField(10);
    fillReply(ack.text, *rule.reply, view, {request.time, request.controlId, message});
    if (ack.text.size() > run.options.maxBytes) {
        const std::string tooLarge = "the reply " + rule.replyFile + " fills to "
                                     + std::to_string(ack.text.size())
                                     + " bytes, more than --max-bytes "
                                     + std::to_string(run.options.maxBytes);
        run.console.complain(headOf(message) + ": " + tooLarge + "; answered AR");
        AckRequest reject = request;
        reject.code = AckCode::Reject;
        reject.error = {207, tooLarge};
        return acknowledge(view, reject);
    }
    // The reply's own MSA-1 is what it answered, when it has one.
    const std::optional<Acknowledgement> said = readAcknowledgement(ack.text);
    ack.code = said && !said->code.empty() ? said->code : "reply";
    return ack;
}

Inbound::Answer& Inbound::queueAnswer(const AckReply& ack, std::int64_t message,
                                      const Fault* fault, int delayMs)
{
    Answer& next = answers.emplace_back();
    next.at = Clock::now();
    if (delayMs >= 0) {
        next.at += std::chrono::milliseconds(delayMs);
    } else if (run.options.delayMaxMs > 0) {
        std::uniform_int_distribution<int> pick(run.options.delayMinMs, run.options.delayMaxMs);
        next.at += std::chrono::milliseconds(pick(run.random));
    }
    if (run.talking())
        next.line = headOf(message) + ": " + (ack.messageType.empty() ? "-" : ack.messageType) + " "
                    + (ack.messageControlId.empty() ? "-" : ack.messageControlId) + ": ";
    next.fault = fault;
    setReply(next, ack);
    return next;
}

// What an answer does: a fault that sends nothing stays as it is; otherwise
// the acknowledgement, or none when enhanced mode says so.
void Inbound::setReply(Answer& answer, const AckReply& ack)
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
        Answer due = std::move(answers.front());
        answers.pop_front();
        switch (due.kind) {
        case Kind::SecondHalf:
            out += due.bytes;
            continue;
        case Kind::Withheld:
        case Kind::Silence:
        case Kind::Close:
        case Kind::Reset:
            if (run.talking())
                run.say(due.line
                        + (due.kind == Kind::Close   ? "no answer, connection closed"
                           : due.kind == Kind::Reset ? "no answer, connection reset"
                                                     : "no answer")
                        + due.note);
            run.noteGiven("no answer");
            closeAfterWrite = due.kind == Kind::Close;
            resetAfterWrite = due.kind == Kind::Reset;
            continue;
        case Kind::Split: {
            const std::size_t half = due.bytes.size() / 2;
            out.append(due.bytes, 0, half);
            Answer rest;
            rest.at = now + SplitPause;
            rest.kind = Kind::SecondHalf;
            rest.bytes = due.bytes.substr(half);
            answers.push_front(std::move(rest));
            if (run.talking())
                run.say(due.line + due.code + " in two writes" + due.note);
            break;
        }
        case Kind::Acknowledgement:
            out += due.bytes;
            if (run.talking())
                run.say(due.line + due.code + due.note);
            break;
        }
        run.noteGiven(due.code);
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
            run.console.complain(name + ": cannot reset the connection ("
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
        run.console.complain(name + ": " + std::to_string(lost)
                             + " bytes of an unfinished frame dropped (" + why + ")");
    run.say(name + " closed: " + why);
    run.closed.push_back(this);
}
