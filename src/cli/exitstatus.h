#pragma once

// The exit statuses of the command-line programs, as their manual pages
// list them. The listener uses Success and Trouble alone.
enum ExitStatus {
    Success = 0,       // obrantis-send: every reply accepted
    NotAccepted = 1,   // a reply refused, of another code, or for another message
    Trouble = 2,       // a usage error, or the run could not be done
    Interrupted = 130, // SIGINT (Ctrl+C)
    Terminated = 143,  // SIGTERM
};

// The status of a run stopped by the signal: 128 and its number.
inline int stoppedBy(int signal)
{
    return 128 + signal;
}
