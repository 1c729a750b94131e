#pragma once

// The bench's process harness: a program measured in a process of its own,
// as it runs in use. It runs under a go-between that reports its exit
// status and rusage (the bench's QProcess children are reaped by Qt, and a
// child's rusage would count the bench's memory from before exec), its
// peak memory read from /proc while it runs, from its exec on.

#include <string>
#include <vector>

struct Measured {
    int status = -1;
    std::string out;
    std::string err; // what it said on standard error
    double wallMillis = 0;
    double cpuSeconds = 0;
    double peakKiB = 0;
};

// Where the program's standard output goes: kept in Measured::out, or
// thrown away (output of a size the bench has no use for).
enum class Output { Keep, Discard };

// What a program's failure does: it ends the bench, with what it said; or
// it is the caller's to judge (a program asked what it may not do yet).
enum class Failure { Ends, Returned };

// Runs arguments[0] with the arguments and waits for it, for three minutes
// at most.
Measured measure(const std::vector<std::string>& arguments, Output output = Output::Keep,
                 Failure failure = Failure::Ends);
