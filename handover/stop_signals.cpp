// SIGINT, SIGTERM and SIGHUP as a stop request between copies, so the copy in hand finishes or
// goes back before the process ends; SIGPIPE ignored meanwhile, so that a reader gone ends no
// copy half-way (the write fails, and the front end asks for a stop).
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
    struct sigaction hangUp {};
    struct sigaction pipe {};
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
    ::sigaction(SIGHUP, &action, &saved.hangUp);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &saved.pipe);
}

StopOnSignals::~StopOnSignals() {
    if (--alive > 0) return;
    ::sigaction(SIGINT, &saved.interrupt, nullptr);
    ::sigaction(SIGTERM, &saved.terminate, nullptr);
    ::sigaction(SIGHUP, &saved.hangUp, nullptr);
    ::sigaction(SIGPIPE, &saved.pipe, nullptr);
}

bool StopOnSignals::signalled() {
    return alive.load() > 0 && caught.load() != 0;
}

int StopOnSignals::signalNumber() {
    return caught.load();
}

} // namespace vellicor
