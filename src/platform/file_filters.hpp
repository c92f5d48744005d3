#pragma once
// File name patterns of the file dialogs.
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::platform {

// "*.dxf" as a pattern that matches the extension in any case ("*.[dD][xX][fF]"), so PLAN.DXF is
// listed too; "*.*" as "*", every file, also one without a dot. Other text is kept, with the
// characters a pattern treats specially in the extension matched literally.
[[nodiscard]] std::string dialog_pattern(std::string_view pattern);

// What an <input type=file> accept attribute names: ".dxf" gives the pattern "*.dxf", a MIME
// type ("model/stl", "image/*") is kept as one. Empty items are left out, duplicates once.
struct AcceptedTypes {
    std::vector<std::string> patterns;
    std::vector<std::string> mime_types;
    [[nodiscard]] bool empty() const { return patterns.empty() && mime_types.empty(); }
};
[[nodiscard]] AcceptedTypes parse_accept(std::string_view accept);

// The name the dialog shows for the accepted types: "*.dxf, *.dwg", then the MIME types.
[[nodiscard]] std::string accepted_types_name(const AcceptedTypes& types);

}  // namespace kestrane::platform
