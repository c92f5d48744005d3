/*
 * Picks the window's first page from the parsed options: a viewer for a file it can open, a notice
 * naming one that was not opened, or the plain start page.
 */
#include "shell/start_page.hpp"

#include <system_error>

#include "base/path_text.hpp"
#include "base/utf8.hpp"
#include "server/desktop_api.hpp"
#include "server/open_request.hpp"

namespace kestrane::shell {

StartChoice choose_start_page(const std::vector<std::string>& products,
                              const LaunchOptions& options, const PathExists& exists) {
    if (options.open_file) {
        if (auto page = server::page_for_file(products, *options.open_file)) {
            return {*page, base::path_of_utf8(*options.open_file)};
        }
    }
    // A file no viewer takes arrives here with open_file set, and is named ahead of any unopened
    // argument.
    const std::optional<std::string>& named =
        options.open_file ? options.open_file : options.unopened_file;
    if (!named) return {"/desktop/", std::nullopt};

    std::string name(server::file_name_of(*named));
    if (name.empty()) name = *named;
    std::string page =
        "/desktop/?unopened=" + server::percent_encode_name(base::to_valid_utf8(name));
    // A folder exists, so it is named without a reason.
    if (!exists(*named)) page += "&reason=missing";
    return {page, std::nullopt};
}

bool path_exists(const std::string& path) {
    std::error_code error;
    // A path that cannot be checked counts as missing.
    return std::filesystem::exists(base::path_of_utf8(path), error) && !error;
}

}  // namespace kestrane::shell
