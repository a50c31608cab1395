#include "platform/shutdown.h"

#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace dropvane::platform {
namespace {

sigset_t termination_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

sem_t termination_requested;

void on_termination_signal(int) {
    sem_post(&termination_requested);  // safe in a signal handler
}

}  // namespace

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

void catch_shutdown_requests() {
    sigset_t set = termination_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Shared libraries may start threads before main that leave these signals unblocked
    // (the web engine's allocator does); there the handler runs instead of the default
    // action, which would end the process at once.
    sem_init(&termination_requested, 0, 0);
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

std::optional<ShutdownRequest> wait_for_shutdown_request(std::stop_token stop) {
    // The signals stay blocked here and are taken from the pending set, so no handler runs
    // in this thread (the thread checker's deferred handlers could lose one that arrives
    // while the mask changes). One that landed in a foreign thread ran the handler, which
    // posted the semaphore; that is looked at between waits, as is `stop`.
    sigset_t set = termination_signals();
    timespec pause{0, 100'000'000};
    while (!stop.stop_requested()) {
        if (sigtimedwait(&set, nullptr, &pause) > 0 || sem_trywait(&termination_requested) == 0) {
            return ShutdownRequest::interrupt;
        }
    }
    return std::nullopt;
}

void end_process_now(int code) {
    std::fflush(nullptr);
    // Straight to the kernel: the threads still running are left behind on purpose, so no
    // exit handling of a run-time (a checked build's report of unjoined threads, which would
    // change the exit code) comes between.
    ::syscall(SYS_exit_group, code);
    ::_exit(code);  // not reached
}

}  // namespace dropvane::platform
