// The library's walk over files, as obrantis-validate's row compares with
// it: each file read as the command-line programs read theirs (the input
// file, the one reader of messages, each message viewed where the reader
// holds it), every field, repetition, component and subcomponent of each
// message visited (walk.h). Prints the count of messages and of parts.
//
//   obrantis_walk FILE...

#include "inputfiles.h"
#include "messagereader.h"
#include "walk.h"

#include <cstdio>
#include <string>

namespace {

// Walks the messages of one file into the counts; false, having said why,
// when it cannot be read or holds what is not a message.
bool walkFile(const std::string& name, std::size_t& messages, std::size_t& parts)
{
    InputFile input(name);
    if (!input.isOpen()) {
        std::fprintf(stderr, "obrantis_walk: %s: %s\n", name.c_str(), input.problem().c_str());
        return false;
    }
    MessageReader reader([&](char* buffer, std::size_t size) { return input.read(buffer, size); },
                         std::size_t(64) << 20, MessageReader::Strays::LeftOut);
    MessageView view;
    std::string_view bytes;
    std::string problem;
    for (;;) {
        switch (reader.next(bytes, problem)) {
        case MessageReader::Step::Message:
            if (!view.reset(bytes, reader.segmentEnds(), problem)) {
                std::fprintf(stderr, "obrantis_walk: %s: message %zu: %s\n", name.c_str(),
                             reader.number(), problem.c_str());
                return false;
            }
            ++messages;
            parts += walkEveryPart(view);
            break;
        case MessageReader::Step::End:
            return true;
        default:
            std::fprintf(stderr, "obrantis_walk: %s: not messages alone: %s\n", name.c_str(),
                         problem.c_str());
            return false;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::size_t messages = 0;
    std::size_t parts = 0;
    for (int f = 1; f < argc; ++f)
        if (!walkFile(argv[f], messages, parts))
            return 2;
    std::printf("%zu %zu\n", messages, parts);
    return 0;
}
