/*
 * Blocks SIGINT and SIGTERM in a thread's signal mask and takes them synchronously with sigwait,
 * so no handler runs for them. Blocking and waiting build the same set, and the signals must be
 * blocked before the wait.
 */
#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>

namespace dropvane::platform {
namespace {

sigset_t termination_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

void block_termination_signals() {
    sigset_t set = termination_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void unblock_termination_signals() {
    sigset_t set = termination_signals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

int wait_for_termination_signal() {
    sigset_t set = termination_signals();
    int signal_number = 0;
    // sigwait returns an error number instead of setting errno; a failed wait is simply tried
    // again.
    while (sigwait(&set, &signal_number) != 0) {
    }
    return signal_number;
}

}  // namespace dropvane::platform
