/*
 * Opens the path once and checks the type on that descriptor, so the file checked is the file
 * read; any failure becomes nullopt and its errno is not passed on.
 */
#include "base/file_descriptor.hpp"

namespace kestrane::base {

std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
    const FileDescriptor file = open_for_reading(path);
    if (!file.valid()) return std::nullopt;
    const auto status = file_status(file.get());
    if (!status || !status->regular) return std::nullopt;
    auto content = read_whole_file(file.get(), static_cast<std::size_t>(status->size));
    if (!content) return std::nullopt;
    return std::move(*content);
}

}  // namespace kestrane::base
