/*
 * Turns a path into a page to open and hands both over. take_open_request reads the path from a
 * file in the data folder and passes it to accept_open_request, which picks the page by extension,
 * stores the file in pending_open and then calls the navigator. A path that fails a check is
 * dropped without a message.
 */
#include "server/open_request.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "base/ascii.hpp"
#include "base/loopback_url.hpp"
#include "base/path_text.hpp"
#include "base/utf8.hpp"
#include "contract.hpp"
#include "platform/app_data.hpp"

namespace kestrane::server {

// "/a/plan.dxf/" gives "plan.dxf"; "/" is stripped to nothing and gives an empty name. The result
// is a view into the argument and lives no longer than its text.
std::string_view file_name_of(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return name == "." || name == ".." ? std::string_view() : name;
}

std::optional<std::string> page_for_file(const std::vector<std::string>& products,
                                         std::string_view path) {
    const std::string_view name = file_name_of(path);
    if (name.empty()) return std::nullopt;

    const auto dot = name.rfind('.');
    // A leading dot marks a hidden name, not an extension: ".dxf" has no page, while "a.b.DXF" is
    // looked up as "dxf".
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const std::string_view extension = name.substr(dot + 1);
    if (extension.empty() || !base::is_valid_utf8(extension)) return std::nullopt;

    const std::string lowered = base::to_ascii_lower(extension);
    for (const contract::FileType& type : contract::file_types) {
        if (type.extension != lowered) continue;
        // The first entry with the extension decides: if its product is not in the package, later
        // entries are not tried.
        if (std::ranges::find(products, type.product) == products.end()) return std::nullopt;
        return std::string(type.page);
    }
    return std::nullopt;
}

void accept_open_request(ServerContext& context, std::string_view path) {
    const auto page = page_for_file(context.package.products, path);
    if (!page) return;
    const std::filesystem::path file = base::path_of_utf8(path);
    std::error_code error;
    // The error_code form does not throw; a missing file or a directory ends here, before any
    // state changes.
    if (!std::filesystem::is_regular_file(file, error) || error) return;

    {
        std::lock_guard lock(context.pending_open.lock);
        context.pending_open.value = file;
    }
    // Taken after the pending_open lock is released, so the two are never held together. The file
    // is stored first, so it is already there when the navigation starts.
    std::lock_guard lock(context.navigator.lock);
    if (context.navigator.value)
        context.navigator.value(base::loopback_origin(context.port) + *page);
}

void take_open_request(ServerContext& context) {
    const std::filesystem::path file = platform::app_data_dir() / "open-request.txt";
    // Any caller may ask for this ping, so a FIFO or a link planted under the name is not read.
    const auto content = platform::read_app_data_file(file);
    if (!content || !base::is_valid_utf8(*content)) return;
    std::error_code ignored;
    // Removed before the path is judged, so a refused path is not taken up again by the next call.
    std::filesystem::remove(file, ignored);
    accept_open_request(context, base::trim_unicode_space(*content));
}

}  // namespace kestrane::server
