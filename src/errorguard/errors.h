#pragma once

// The program's one kind of error and the guard that catches it.
//
// Every entry point that the event loop calls (button clicks, the menu
// command, socket notifications) and start-up itself run their work
// through guard(). An Exception raised anywhere below ends that work and
// is handed to the error presenter (the error box in the program); the
// program then goes on. The guard also takes any other standard exception
// (memory that cannot be had, a library's own error) the same way, so that
// nothing ends the program from inside a handler. Nothing else catches, so
// no exception ever crosses the event loop.

#include <functional>
#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message)
        : std::runtime_error(message)
    {
    }
};

using ErrorPresenter = std::function<void(const std::string& message)>;

// Replaces the presenter and returns the one it replaces. The program
// installs the error box at start-up; tests install a recorder.
ErrorPresenter setErrorPresenter(ErrorPresenter presenter);

// The text shown for memory that cannot be had.
inline constexpr char OutOfMemoryText[] = "Out of memory";

// Runs work; an exception it raises goes to the presenter: an Exception or
// another standard exception with its own text, std::bad_alloc as "Out of
// memory". Returns false when one did.
bool guard(const std::function<void()>& work);

// The text that the error box shows for a message: a "." is appended when
// the message is not empty and its last byte sorts after ".".
std::string errorBoxText(const std::string& message);
