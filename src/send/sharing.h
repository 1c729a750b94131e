#pragma once

// How many threads drive obrantis-send's connections, found as the run
// goes. It begins with one. If that one is busy, it tries as many as it
// may (a thread a connection, up to a few a processor) for one window, and
// keeps them only when the rate grows with them by a tenth, and by more
// than the processor time a reply grows over a third (threads that only
// take turns, asking for replies, buy little rate for much time);
// otherwise it goes back to one for the rest of the run.
//
// Why measure: on two processors, against a listener that is one epoll
// thread, more threads only take turns with it and the rate falls by
// almost half; against a listener with a thread a connection, a thread a
// connection raises it by a third. No rule fixed in advance tells the two
// apart. Standard library only: the run gives it its figures.

class ThreadSharing {
public:
    // A thread whose share of a processor over a window is at least this
    // is busy enough for more threads to be worth a try.
    static constexpr double Busy = 0.5;
    // More threads are kept when the rate with them is at least this times
    // the rate before them...
    static constexpr double Growth = 1.1;
    // ...and the processor time a reply with them no more than this times
    // the rate's growth times what it was.
    static constexpr double TimeAllowed = 1.3;

    // mostThreads: as many as it may try.
    explicit ThreadSharing(int mostThreads);

    enum class Step {
        Keep,   // as it is
        Add,    // up to the most threads, the connections dealt among them
        Remove, // back to one thread, every connection on it
    };
    // One window's figures: the replies a second, the busiest thread's
    // share of a processor, and the processor time of all of them a reply.
    // What to do for the next window.
    Step next(double rate, double busiest, double timePerReply);

    int threads() const { return count; }
    // Nothing will change any more.
    bool settled() const { return done; }

private:
    const int most;
    int count = 1;
    bool trying = false;
    bool done = false;
    double before = 0;
    double timeBefore = 0;
};
