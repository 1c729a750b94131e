#include "failurehooks.h"

#include <atomic>

namespace sys {

namespace {

struct Planned {
    std::atomic<int> skip{0};
    std::atomic<int> count{0};
    std::atomic<int> error{0};
};
Planned planned[int(Seldom::Kinds)];

} // namespace

void failNext(Seldom call, int error, int count, int skip)
{
    Planned& plan = planned[int(call)];
    plan.error = error;
    plan.skip = skip;
    plan.count = count;
}

// Takes the stand-in's place in the test's program.
int seldomFailure(Seldom call)
{
    Planned& plan = planned[int(call)];
    if (plan.count.load(std::memory_order_relaxed) == 0)
        return 0;
    if (plan.skip.load() > 0 && plan.skip.fetch_sub(1) > 0)
        return 0;
    int left = plan.count.load();
    while (left > 0 && !plan.count.compare_exchange_weak(left, left - 1)) {
    }
    return left > 0 ? plan.error.load() : 0;
}

} // namespace sys
