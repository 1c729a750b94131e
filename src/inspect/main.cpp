// obrantis-inspect: shows, queries and compares HL7 v2 messages.

#include "commandline.h"
#include "inspect.h"
#include "options.h"

#include <cstdio>

int main(int argc, char* argv[])
{
    return commandLineMain(argc, argv, "obrantis-inspect", TalkBuffering::LinesOnTerminal,
                           parseInspectCommandLine,
                           [](const InspectOptions& options, Console& console) {
                               return runInspect(options, console, stdout);
                           });
}
