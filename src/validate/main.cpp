// obrantis-validate: says whether HL7 v2 messages are right, by the
// standard and by a site's own profiles, and every way each one is not.

#include "commandline.h"
#include "options.h"
#include "validate.h"

int main(int argc, char* argv[])
{
    return commandLineMain(argc, argv, "obrantis-validate", TalkBuffering::LinesOnTerminal,
                           parseValidateCommandLine, runValidate);
}
