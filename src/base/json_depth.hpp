#pragma once
// A plain scan of a JSON text for nesting, strings skipped: enough to refuse or place a text that
// nests too deep without handing it to a recursive parser.
#include <cstddef>
#include <optional>
#include <string_view>

namespace kestrane::base {

// The position just after the first "[" or "{" that opens a container deeper than limit.
[[nodiscard]] std::optional<std::size_t> position_deeper_than(std::string_view text,
                                                              std::size_t limit);

}  // namespace kestrane::base
