#pragma once
// The JSON reader for the package index: one value, only white space around it (a byte-order mark
// and a NUL are not white space), nesting at most 128 deep, a repeated member name keeps the later
// value. Errors read "{description} at line {line} column {column}".
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrane::pak {

inline constexpr std::size_t max_json_depth = 128;

[[nodiscard]] std::expected<nlohmann::json, std::string> parse_index_json(std::string_view text);

}  // namespace kestrane::pak
