// obrantis-inspect: shows, queries and compares HL7 v2 messages.

#include "commandline.h"
#include "inspect.h"
#include "options.h"

int main(int argc, char* argv[])
{
    return commandLineMain(argc, argv, "obrantis-inspect", TalkBuffering::LinesOnTerminal,
                           parseInspectCommandLine, runInspect);
}
