/*
 * Blocks SIGINT and SIGTERM, then takes one with sigwait, which needs them blocked beforehand; a
 * signal that comes between the two calls stays pending and is not lost.
 */
#include <pthread.h>
#include <signal.h>

#include "stop_request.hpp"

namespace {
sigset_t stop_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}
}  // namespace

void hold_stop_requests() {
    const sigset_t signals = stop_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the workers inherit the mask
}

void wait_for_stop_request() {
    const sigset_t signals = stop_signals();
    int signal_number = 0;
    sigwait(&signals, &signal_number);
}
