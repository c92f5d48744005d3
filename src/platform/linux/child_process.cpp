/*
 * Starts a helper program under a filter that refuses new sockets and talks to it over its
 * standard input and output. start_sandboxed makes the pipes and argument arrays and forks; the
 * child side then sets up descriptors, limits and the filter before it execs. A third pipe tells
 * the parent which network barrier holds, and the Child is returned only after that pipe has
 * closed. From then on the Child owns the process: write_input and read_output move bytes, and
 * wait collects the exit once and keeps it for kill and the destructor to consult.
 */
#include "platform/child_process.hpp"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/close_range.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

namespace kestrane::platform {

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t own_architecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t own_architecture = AUDIT_ARCH_AARCH64;
#endif
// An x32 call reports the same architecture as a plain x86-64 one and differs by this bit in its
// number, so the architecture test alone would let it through.
constexpr std::uint32_t x32_bit = 0x40000000;

// Refuses every socket with EACCES and kills a process that calls in through another system call
// table (where the numbers mean other calls); everything else is allowed.
constexpr std::array<sock_filter, 11> socket_filter{{
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, own_architecture, 1, 0),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, x32_bit, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 2, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socketpair, 1, 0),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA)),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
}};

struct Pipe {
    base::FileDescriptor read;
    base::FileDescriptor write;
};

std::expected<Pipe, base::Error> make_pipe() {
    int ends[2];
    // Setting close-on-exec in the same call leaves no moment in which a fork on another thread
    // could pass the ends on to its program.
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(base::os_error("pipe2", errno));
    return Pipe{base::FileDescriptor(ends[0]), base::FileDescriptor(ends[1])};
}

void write_byte(int fd, unsigned char byte) {
    while (::write(fd, &byte, 1) < 0 && errno == EINTR) {
    }
}

// Only descriptors 0 to 2 and the report pipe survive the exec: those others are marked to close
// on it, wherever they came from (a library may open its own without close-on-exec).
void close_others_on_exec(int report) {
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
    // Fallback for when close_range fails, as on a kernel without it. Setting the flag on a number
    // that is not open merely fails, so the loop can walk the whole range; it stops below 1048576
    // even if the limit is higher.
    rlimit open_files{};
    const rlim_t top = ::getrlimit(RLIMIT_NOFILE, &open_files) == 0 ? open_files.rlim_cur : 65536;
    for (rlim_t fd = 3; fd < top && fd < 1u << 20; ++fd)
        if (static_cast<int>(fd) != report) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

void set_limit(int resource, rlim_t soft, rlim_t hard) {
    const rlimit limit{soft, hard};
    ::setrlimit(resource, &limit);
}

// After fork, before exec: only calls that are safe in the child of a threaded process. The
// report pipe gets the barrier's byte, then the errno of a failed step.
[[noreturn]] void become_helper(const char* program, char* const* argv, char* const* envp,
                                int input, int output, int null, int report,
                                const SandboxLimits& limits, pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before the prctl call would never trigger the death signal; the changed
    // parent id reveals that case.
    if (::getppid() != parent) ::_exit(127);
    const auto fail = [report](int error) {
        write_byte(report, static_cast<unsigned char>(error));
        ::_exit(127);
    };
    // An exec keeps the signal mask and ignored signals, so a blocked or ignored SIGXCPU would
    // carry over into the helper and defeat the soft processor limit.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    if (::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(null, 2) < 0) fail(errno);
    close_others_on_exec(report);

    // A network namespace alone needs privileges; the second attempt makes a user namespace with
    // it, which an ordinary user may be allowed to do. If both fail, the helper still runs behind
    // the filter alone, and the byte 0 reports that.
    const bool own_namespace =
        ::unshare(CLONE_NEWNET) == 0 || ::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0;
    write_byte(report, own_namespace ? 1 : 0);

    if (limits.address_space_bytes != 0)
        set_limit(RLIMIT_AS, limits.address_space_bytes, limits.address_space_bytes);
    if (limits.processor_time.count() != 0) {
        // The soft limit sends SIGXCPU, the hard one a second later SIGKILL.
        const auto seconds = static_cast<rlim_t>(limits.processor_time.count());
        set_limit(RLIMIT_CPU, seconds, seconds + 1);
    }
    set_limit(RLIMIT_CORE, 0, 0);

    sock_fprog filter{static_cast<unsigned short>(socket_filter.size()),
                      const_cast<sock_filter*>(socket_filter.data())};
    // An unprivileged process may install a filter only after no-new-privileges is set, so the
    // order is fixed. Both settings outlast the exec.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0)
        fail(errno);
    ::execve(program, argv, envp);
    fail(errno);
    ::_exit(127);
}

}  // namespace

// The source is left with pid -1, which makes its destructor do nothing, so one object at a time
// answers for the process.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      input_(std::move(other.input_)),
      output_(std::move(other.output_)),
      barrier_(other.barrier_),
      exit_(std::move(other.exit_)),
      killed_(other.killed_) {}

// Destroying the old value first kills and reaps a process it still holds. Without the self check,
// that would end the very process being assigned.
Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        this->~Child();
        new (this) Child(std::move(other));
    }
    return *this;
}

Child::~Child() {
    if (pid_ < 0) return;
    input_.reset();
    output_.reset();
    // No kept exit means the process was not reaped yet; killing it first keeps the wait from
    // blocking on a helper that goes on running.
    if (!exit_) {
        kill();
        (void)wait();
    }
}

void Child::kill() {
    // After wait has reaped the process, its number may belong to another one, so no signal is
    // sent. killed_ later lets wait tell this SIGKILL from that of the hard processor limit.
    if (pid_ < 0 || exit_) return;
    killed_ = true;
    ::kill(pid_, SIGKILL);
}

bool Child::write_input(std::string_view bytes) {
    if (!input_.valid()) return false;
    // Blocked on this thread only while writing; a SIGPIPE raised here is taken before unblocking.
    sigset_t pipe_signal;
    ::sigemptyset(&pipe_signal);
    ::sigaddset(&pipe_signal, SIGPIPE);
    sigset_t previous;
    if (::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous) != 0) return false;
    sigset_t pending;
    ::sigpending(&pending);
    const bool already_pending = ::sigismember(&pending, SIGPIPE) == 1;
    const bool written = base::write_all(input_.get(), bytes).has_value();
    // A SIGPIPE that was pending before the write is left for whoever it was meant for. Otherwise
    // the zero timeout takes the one raised here without blocking when there is none.
    if (!already_pending) {
        const timespec no_wait{};
        while (::sigtimedwait(&pipe_signal, nullptr, &no_wait) == SIGPIPE) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return written;
}

// Waits up to the given time for output: quiet means none came, while the end of the stream and
// errors both give a default Output. The capacity must not be zero, since a read of 0 bytes counts
// as the end. A signal during the poll starts the full wait again.
Child::Output Child::read_output(char* buffer, std::size_t capacity,
                                 std::chrono::milliseconds wait) {
    if (!output_.valid()) return {};
    pollfd ready{output_.get(), POLLIN, 0};
    for (;;) {
        const int n = ::poll(&ready, 1, static_cast<int>(wait.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {};
        if (n == 0) return {Output::Kind::quiet, 0};
        break;
    }
    for (;;) {
        const ssize_t got = ::read(output_.get(), buffer, capacity);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return {};
        return {Output::Kind::data, static_cast<std::size_t>(got)};
    }
}

ChildExit Child::wait() {
    if (exit_) return *exit_;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) {
            exit_ = ChildExit{ChildExit::Kind::crashed, 0, 0};
            return *exit_;
        }
    }
    ChildExit result;
    if (WIFEXITED(status)) {
        result = {ChildExit::Kind::exited, WEXITSTATUS(status), 0};
    } else {
        const int sig = WTERMSIG(status);
        ChildExit::Kind kind = ChildExit::Kind::crashed;
        // A SIGKILL that kill() did not send is taken for the hard processor limit. With killed_
        // false, signal 9 gives time_limit; with killed_ true, it gives killed.
        if (sig == SIGKILL) kind = killed_ ? ChildExit::Kind::killed : ChildExit::Kind::time_limit;
        if (sig == SIGXCPU) kind = ChildExit::Kind::time_limit;
        result = {kind, 0, sig};
    }
    exit_ = result;
    return result;
}

std::expected<Child, base::Error> start_sandboxed(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args,
                                                  const SandboxLimits& limits) {
    auto input = make_pipe();
    if (!input) return std::unexpected(input.error());
    auto output = make_pipe();
    if (!output) return std::unexpected(output.error());
    auto report = make_pipe();
    if (!report) return std::unexpected(report.error());
    const base::FileDescriptor null = base::open_file("/dev/null", O_WRONLY);
    if (!null.valid()) return std::unexpected(base::os_error("/dev/null", errno));

    // Everything the child needs is made before the fork, which copies only this thread.
    std::string path = program.string();
    std::vector<std::string> words{path};
    words.insert(words.end(), args.begin(), args.end());
    // The pointers lead into the strings of words, so words must not grow or change from here
    // until the exec.
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::array<std::string, 2> environment{"LANG=C.UTF-8", "MALLOC_ARENA_MAX=4"};
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(base::os_error("fork", errno));
    if (pid == 0) {
        become_helper(path.c_str(), argv.data(), envp.data(), input->read.get(),
                      output->write.get(), null.get(), report->write.get(), limits, parent);
    }
    // The parent must drop its copies of the child's ends: with output's write end open,
    // read_output would never see the end, and with report's, the loop below could block forever.
    input->read.reset();
    output->write.reset();
    report->write.reset();
    // Made before the report is read, so that the error returns below kill and reap the process
    // through the destructor.
    Child child(pid, std::move(input->write), std::move(output->read), NetworkBarrier::filter);

    // One byte for the barrier, then a second only when a step before the exec failed.
    unsigned char said[2] = {0, 0};
    std::size_t got = 0;
    // A successful exec closes the report pipe, which ends the loop after one byte. If the exec
    // fails with ENOENT (2) in an own namespace, said becomes {1, 2} and got is 2, so the error
    // carries errno 2.
    while (got < 2) {
        const ssize_t n = ::read(report->read.get(), said + got, 2 - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got == 0)
        return std::unexpected(base::Error{base::ErrorCode::system, "the helper did not start", 0});
    if (got == 2) return std::unexpected(base::os_error("starting " + path, said[1]));
    child.barrier_ = said[0] ? NetworkBarrier::namespace_and_filter : NetworkBarrier::filter;
    return child;
}

}  // namespace kestrane::platform
