#include "state.h"

#include "console.h"

std::string connectionName(std::uint64_t number, const std::string& address)
{
    return "connection " + std::to_string(number) + " from " + address;
}

void ListenState::say(const std::string& line)
{
    if (!options.quiet)
        console.say(line);
}

void ListenState::stopShowing(const std::string& problem)
{
    if (!showing)
        return;
    showing = false;
    console.complain("cannot write the messages to standard output (" + problem
                     + "): they are shown no more; answering and keeping go on");
}

void ListenState::flush()
{
    std::string problem;
    if (!console.flush(problem))
        stopShowing(problem);
}

void ListenState::noteGiven(std::string_view what)
{
    ++given;
    const auto found = byAnswer.find(what);
    if (found != byAnswer.end())
        ++found->second;
    else
        byAnswer.emplace(std::string(what), 1);
}
