#pragma once

// A message shown as its segments: each field that holds a value with its
// path, its name and its value, its repetitions and components beneath;
// as text for a person (in colour or not), or as one JSON object.

#include "dictionary.h"
#include "reading.h"

#include <string>

struct ShownMessage {
    const std::string& file;
    std::size_t number;
    const Reading& reading;
};

// The message as lines of text, appended to out.
void showText(std::string& out, const ShownMessage& message, const Dictionary& dictionary,
              bool color);
// The message as one line of JSON, appended to out.
void showJson(std::string& out, const ShownMessage& message, const Dictionary& dictionary);
