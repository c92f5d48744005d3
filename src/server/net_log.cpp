/*
 * Writes each attempt as one tab-separated line to standard error and, once a log path is stored,
 * to a file. start_attempt_log empties that file and stores its path in context.attempt_log, which
 * record_net_attempt reads under the same lock.
 */
#include "server/net_log.hpp"

#include <fcntl.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "base/file_descriptor.hpp"
#include "base/program_io.hpp"
#include "base/utf8.hpp"
#include "platform/app_data.hpp"

namespace kestrane::server {

namespace {

constexpr std::size_t max_target_characters = 300;

}  // namespace

void record_net_attempt(ServerContext& context, std::string_view kind, std::string_view target) {
    // The log is UTF-8 text, but a proxy request's target may carry any bytes.
    const std::string mended = base::to_valid_utf8(target);
    std::string line;
    line.reserve(kind.size() + mended.size() + 2);
    line.append(kind);
    line.push_back('\t');
    // Cut after the mending, so the limit counts characters of valid text and splits none of them.
    line.append(base::first_scalars(mended, max_target_characters));
    line.push_back('\n');

    base::write_standard_error("NET-ATTEMPT " + line);

    // Held until the line is written, so lines from two threads do not mix in the file.
    std::lock_guard lock(context.attempt_log.lock);
    if (!context.attempt_log.value) return;
    const base::FileDescriptor file =
        platform::open_app_data_file_for_writing(*context.attempt_log.value, O_APPEND | O_CREAT);
    if (!file.valid()) return;
    (void)base::write_all(file.get(), line);
}

void start_attempt_log(ServerContext& context, const std::filesystem::path& data_dir) {
    std::filesystem::path path = data_dir / "net-attempts.log";
    (void)platform::open_app_data_file_for_writing(path, O_CREAT | O_TRUNC);
    // Stored after the truncation, so this call cannot wipe a line recorded through the path it
    // stores.
    std::lock_guard lock(context.attempt_log.lock);
    context.attempt_log.value = std::move(path);
}

}  // namespace kestrane::server
