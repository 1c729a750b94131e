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

void ListenState::noteGiven(std::string_view what)
{
    ++given;
    const auto found = byAnswer.find(what);
    if (found != byAnswer.end())
        ++found->second;
    else
        byAnswer.emplace(std::string(what), 1);
}
