#pragma once
// Opening a drawing: which page opens a file type, and the hand-over of a file to open.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/context.hpp"

namespace kestrane::server {

// The file name, the last component of the path (trailing "/" skipped); empty when there is none:
// a root, or a path ending in "." or "..".
[[nodiscard]] std::string_view file_name_of(std::string_view path);

// The page that opens a drawing file of this type, if the package holds its product.
[[nodiscard]] std::optional<std::string> page_for_file(const std::vector<std::string>& products,
                                                       std::string_view path);

// Takes over a file to open: pending_open, then a navigation when the window exists.
void accept_open_request(ServerContext& context, std::string_view path);

// The hand-over of a second start: reads and deletes open-request.txt in the data folder and
// accepts the path it names.
void take_open_request(ServerContext& context);

}  // namespace kestrane::server
