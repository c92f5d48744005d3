#pragma once
// The stream kestrane-mesh writes and the desktop's mesh route passes on: a magic of 8 bytes, then
// records of a 4-byte kind and a 4-byte length (little-endian), the payload padded with zeros to a
// multiple of 4 so that every typed array in it starts 4-aligned for the page.
//   tree      JSON: {"unit", "box": [x0, y0, z0, x1, y1, z1], "root": {name, meshes, children},
//             "meshes": [{name, color}]}
//   progress  u32 parts done, u32 parts in all
//   part      u32 mesh, u32 vertices, u32 indices, u32 edge points, u32 face groups, then per group
//             u32 first index, u32 index count, f32 r, g, b, u32 1 when it has a colour of its own;
//             then f32 positions, f32 normals, u32 indices, f32 edge points (pairs are segments)
//   error     JSON: {"error": code}; nothing follows it
//   end       empty; the model is complete
//   waiting   empty; the desktop's route says it is still there while the helper is quiet
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrane::base {

inline constexpr std::string_view mesh_stream_magic{"KMESH\0\0\1", 8};

enum class MeshRecord : std::uint32_t {
    tree = 1,
    progress = 2,
    part = 3,
    error = 4,
    end = 5,
    waiting = 6
};

inline void append_u32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// One record's head, for a payload of the given length that the caller appends and pads.
inline void append_record_head(std::string& out, MeshRecord kind, std::size_t length) {
    append_u32(out, static_cast<std::uint32_t>(kind));
    append_u32(out, static_cast<std::uint32_t>(length));
}

inline void pad_to_4(std::string& out) {
    while (out.size() % 4 != 0) out.push_back('\0');
}

[[nodiscard]] inline std::string mesh_record(MeshRecord kind, std::string_view payload) {
    std::string out;
    out.reserve(8 + payload.size() + 3);
    append_record_head(out, kind, payload.size());
    out.append(payload);
    pad_to_4(out);
    return out;
}

// The error record for a code made of plain ASCII letters, digits and hyphens.
[[nodiscard]] inline std::string mesh_error_record(std::string_view code) {
    return mesh_record(MeshRecord::error, std::string(R"({"error":")") + std::string(code) + "\"}");
}

}  // namespace kestrane::base
