// SIGINT and SIGTERM as a stop request between copies, so the copy in hand finishes or goes
// back before the process ends.
#include "handover/handover.h"

#include <atomic>
#include <csignal>

namespace vellicor {
namespace {

std::atomic<int> caught{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

void onSignal(int number) {
    caught.store(number);
}

struct Saved {
    struct sigaction interrupt {};
    struct sigaction terminate {};
};
Saved saved;
// StopOnSignals are made on one thread (a front end's main); the hand-over may read on another.
std::atomic<int> alive{0};

} // namespace

StopOnSignals::StopOnSignals() {
    if (alive++ > 0) return;
    caught.store(0);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART; // reads and writes of the copy in hand go on
    ::sigaction(SIGINT, &action, &saved.interrupt);
    ::sigaction(SIGTERM, &action, &saved.terminate);
}

StopOnSignals::~StopOnSignals() {
    if (--alive > 0) return;
    ::sigaction(SIGINT, &saved.interrupt, nullptr);
    ::sigaction(SIGTERM, &saved.terminate, nullptr);
}

bool StopOnSignals::signalled() {
    return alive.load() > 0 && caught.load() != 0;
}

int StopOnSignals::signalNumber() {
    return caught.load();
}

} // namespace vellicor
