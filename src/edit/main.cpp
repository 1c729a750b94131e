// obrantis-edit: HL7 v2 messages changed by the edits named on the command
// line, everything else in them kept byte for byte.

#include "commandline.h"
#include "edit.h"
#include "options.h"

int main(int argc, char* argv[])
{
    return commandLineMain(argc, argv, "obrantis-edit", TalkBuffering::LinesOnTerminal,
                           parseEditCommandLine, runEdit);
}
