#include "errors.h"

#include <cstdio>
#include <new>
#include <utility>

namespace {

ErrorPresenter& presenter()
{
    static ErrorPresenter current = [](const std::string& message) {
        std::fprintf(stderr, "%s\n", errorBoxText(message).c_str());
    };
    return current;
}

void present(const std::string& message)
{
    // Copy the presenter: it may show a modal box whose nested loop runs
    // further guarded work, which could replace the presenter.
    ErrorPresenter show = presenter();
    if (show)
        show(message);
}

} // namespace

ErrorPresenter setErrorPresenter(ErrorPresenter replacement)
{
    return std::exchange(presenter(), std::move(replacement));
}

bool guard(const std::function<void()>& work)
{
    // The message is taken inside the handler, the box shown outside it:
    // by then whatever the failed work held has been given back, which
    // matters most when memory ran out ("Out of memory" itself needs no
    // allocation: it fits in the string's own room).
    std::string message;
    try {
        work();
        return true;
    } catch (const std::bad_alloc&) {
        message = OutOfMemoryText;
    } catch (const std::exception& error) {
        message = error.what();
    }
    present(message);
    return false;
}

std::string errorBoxText(const std::string& message)
{
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + '.';
    return message;
}
