#pragma once
// A helper program run with the least it needs: its standard input and output are pipes to this
// process and every other descriptor is closed, it has no network, its address space and
// processor time are limited, and it is killed when its owner goes or this program ends.
// Child is owned by the one thread that runs the helper; nothing in it is shared.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/file_descriptor.hpp"

namespace kestrane::platform {

struct SandboxLimits {
    std::uint64_t address_space_bytes = 0;   // 0: no limit
    std::chrono::seconds processor_time{0};  // 0: no limit
};

// How a helper ended.
struct ChildExit {
    enum class Kind { exited, killed, time_limit, crashed } kind = Kind::exited;
    int code = 0;    // exited: the exit status
    int signal = 0;  // otherwise the signal that ended it
};
// killed: by kill() here; time_limit: at its processor time.

// Which sandbox the helper got; the network always is shut off one way or the other.
enum class NetworkBarrier { namespace_and_filter, filter };

class Child {
  public:
    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Kills the helper if it still runs, and waits for it, so that none is left behind.
    ~Child();

    [[nodiscard]] int input() const { return input_.get(); }    // the helper's standard input
    [[nodiscard]] int output() const { return output_.get(); }  // the helper's standard output
    [[nodiscard]] int pid() const { return pid_; }
    [[nodiscard]] NetworkBarrier barrier() const { return barrier_; }
    // Closes the helper's standard input: it has all it gets.
    void close_input() { input_.reset(); }
    void close_output() { output_.reset(); }

    // All of bytes to the helper's standard input; false when it no longer reads (a helper
    // that ended does not end this program with SIGPIPE).
    [[nodiscard]] bool write_input(std::string_view bytes);

    // What read_output found.
    struct Output {
        enum class Kind { data, quiet, end } kind = Kind::end;
        std::size_t size = 0;
    };
    // Reads what the helper wrote into buffer, waiting at most wait for it: data (size bytes),
    // quiet (nothing within wait) or end (its output closed, or reading failed).
    [[nodiscard]] Output read_output(char* buffer, std::size_t capacity,
                                     std::chrono::milliseconds wait);

    void kill();
    // Waits for the helper to end (after kill, or after its output ended).
    [[nodiscard]] ChildExit wait();

  private:
    friend std::expected<Child, base::Error> start_sandboxed(const std::filesystem::path&,
                                                             const std::vector<std::string>&,
                                                             const SandboxLimits&);
    Child(int pid, base::FileDescriptor input, base::FileDescriptor output, NetworkBarrier barrier)
        : pid_(pid), input_(std::move(input)), output_(std::move(output)), barrier_(barrier) {}
    int pid_ = -1;
    base::FileDescriptor input_;
    base::FileDescriptor output_;
    NetworkBarrier barrier_ = NetworkBarrier::filter;
    std::optional<ChildExit> exit_;
    bool killed_ = false;
};

// Starts program with args (argv[1] on) in an empty environment but for a few variables of the
// helper's own. Standard error goes to /dev/null.
[[nodiscard]] std::expected<Child, base::Error> start_sandboxed(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    const SandboxLimits& limits);

}  // namespace kestrane::platform
