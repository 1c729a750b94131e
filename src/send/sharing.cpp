#include "sharing.h"

ThreadSharing::ThreadSharing(int mostThreads)
    : most(mostThreads)
    , done(mostThreads <= 1)
{
}

ThreadSharing::Step ThreadSharing::next(double rate, double busiest, double timePerReply)
{
    if (done)
        return Step::Keep;
    if (trying) {
        trying = false;
        done = true;
        const double growth = before > 0 ? rate / before : 0;
        if (growth >= Growth && timePerReply <= timeBefore * growth * TimeAllowed)
            return Step::Keep;
        count = 1;
        return Step::Remove;
    }
    if (busiest < Busy || rate <= 0)
        return Step::Keep; // not busy (yet): the listener or the network sets the pace
    before = rate;
    timeBefore = timePerReply;
    trying = true;
    count = most;
    return Step::Add;
}
