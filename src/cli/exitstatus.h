#pragma once

// The exit statuses of the command-line programs, as their manual pages
// list them: grep's and diff's 0, 1 and 2, and a signal's.
enum ExitStatus {
    Success = 0,       // done, and what it checks holds: every reply accepted, a
                       // message matched, the files the same
    Unmet = 1,         // done, and what it checks does not hold: a reply refused, of
                       // another code or for another message; no message
                       // matched; a difference
    Trouble = 2,       // a usage error, or the run could not be done
    Interrupted = 130, // SIGINT (Ctrl+C)
    Terminated = 143,  // SIGTERM
};

// The status of a run stopped by the signal: 128 and its number.
inline int stoppedBy(int signal)
{
    return 128 + signal;
}
