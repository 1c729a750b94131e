#include "state.h"

#include "console.h"

#include <cstdio>
#include <iterator>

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

SendState::SendState(const SendOptions& options, const std::vector<Outgoing>& messages,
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

std::string_view SendState::troubleName(Trouble kind)
{
    // In the order of the kinds: the one table of their names.
    static constexpr std::string_view names[] = {"",        "lookup", "connect", "handshake",
                                                 "send",    "receive", "closed", "timeout",
                                                 "output",  "system"};
    static_assert(std::size(names) == std::size_t(Trouble::System) + 1);
    return names[std::size_t(kind)];
}

void SendState::fail(Trouble kind, const std::string& what)
{
    Trouble none = Trouble::None;
    if (!troubled.compare_exchange_strong(none, kind))
        return;
    console.complain(what + "; " + doneSoFar());
    stop.wake();
}

std::string SendState::destination() const
{
    return options.host.find(':') != std::string::npos
               ? "[" + options.host + "]:" + std::to_string(options.port)
               : options.host + ":" + std::to_string(options.port);
}

std::string SendState::timeoutText() const
{
    char text[32];
    std::snprintf(text, sizeof text, "%g s", options.timeoutSeconds);
    return text;
}

std::int64_t SendState::repliesSoFar() const
{
    std::int64_t sum = 0;
    for (const Tally& tally : tallies)
        sum += tally.replies() + tally.noAnswersAsked();
    return sum;
}

std::int64_t SendState::refusalsSoFar() const
{
    std::int64_t sum = 0;
    for (const Tally& tally : tallies)
        sum += tally.refusals();
    return sum;
}

std::string SendState::doneSoFar() const
{
    const std::int64_t replied = repliesSoFar();
    if (planned < 0)
        return std::to_string(replied) + (replied == 1 ? " message" : " messages") + " done";
    return std::to_string(replied) + " of " + std::to_string(planned)
           + (planned == 1 ? " message" : " messages") + " done";
}
