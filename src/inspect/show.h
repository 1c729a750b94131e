#pragma once

// A message shown as its segments: each field that holds a value with its
// path, its name and its value, its repetitions and components beneath;
// as text for a person (in colour or not), or as one JSON object.
//
// Both are written as the message is walked, a value straight from the
// message's bytes where nothing is to be undone or converted: what a
// message costs to show is a small multiple of its size, whatever the
// size of what is shown, and the time is linear in both.

#include "dictionary.h"
#include "reading.h"

#include <functional>
#include <string>

struct ShownMessage {
    const std::string& file;
    std::size_t number;
    const Reading& reading;
};

// Where a message is shown: text appended to out, and handed on by spill
// (which empties out) whenever out holds SpillSize bytes or more, so that
// a message that shows large never waits in memory whole. Without spill,
// out holds all of it.
struct ShowSink {
    static constexpr std::size_t SpillSize = 1 << 20;
    std::string& out;
    std::function<void()> spill;
};

// The message as lines of text.
void showText(const ShowSink& sink, const ShownMessage& message, const Dictionary& dictionary,
              bool color);
// The message as one line of JSON.
void showJson(const ShowSink& sink, const ShownMessage& message, const Dictionary& dictionary);
