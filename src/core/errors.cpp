#include "errors.h"

#include <cstdio>
#include <utility>

namespace {

ErrorPresenter& presenter()
{
    static ErrorPresenter current = [](const std::string& message) {
        std::fprintf(stderr, "%s\n", errorBoxText(message).c_str());
    };
    return current;
}

} // namespace

ErrorPresenter setErrorPresenter(ErrorPresenter replacement)
{
    return std::exchange(presenter(), std::move(replacement));
}

bool guard(const std::function<void()>& work)
{
    try {
        work();
        return true;
    } catch (const Exception& error) {
        // Copy the presenter: it may show a modal box whose nested loop
        // runs further guarded work, which could replace the presenter.
        ErrorPresenter show = presenter();
        if (show)
            show(error.what());
        return false;
    }
}

std::string errorBoxText(const std::string& message)
{
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + '.';
    return message;
}
