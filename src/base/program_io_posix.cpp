/*
 * Copies the arguments as they stand and writes to standard error with SIGPIPE blocked for the
 * calling thread.
 */
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "base/file_descriptor.hpp"
#include "base/program_io.hpp"

namespace kestrane::base {

std::vector<std::string> program_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void use_binary_standard_output() {}

void write_standard_error(std::string_view bytes) {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t previous;
    if (pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous) != 0) return;
    sigset_t pending;
    sigpending(&pending);
    const bool already_pending = sigismember(&pending, SIGPIPE) == 1;

    (void)write_all(STDERR_FILENO, bytes);

    // Takes back only a SIGPIPE this write raised; one that was pending before stays pending.
    if (!already_pending) {
        const timespec no_wait{};
        while (sigtimedwait(&pipe_signal, nullptr, &no_wait) == SIGPIPE) {
        }
    }
    // Restored after the drain, since a SIGPIPE still pending would be delivered on unblocking.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace kestrane::base
