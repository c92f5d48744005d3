#pragma once
// Writing packages: used by the kestrane-pak tool and by tests that need packages of their own.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrane::pak {

struct BuildInput {
    std::string path;          // package path, "/" first
    std::string content;       // the file's bytes
    std::optional<bool> gzip;  // unset: compress when the type compresses and it pays
};

struct BuildManifest {
    nlohmann::json products = nlohmann::json::array();
    nlohmann::json version = "";
    nlohmann::json rules = nlohmann::json::array();
};

// The whole package file, deterministic for the same inputs.
[[nodiscard]] std::string build_package_bytes(std::vector<BuildInput> inputs,
                                              const BuildManifest& manifest);

// Packs every file below folder (kestrane-pak.json at its root is the manifest and is not packed)
// and writes the package atomically: a temporary file beside output, then a rename.
[[nodiscard]] std::expected<void, std::string> build_package_from_folder(
    const std::filesystem::path& folder, const std::filesystem::path& output);

// One gzip member of data (deterministic: no name, no time stamp).
[[nodiscard]] std::string gzip_bytes(std::string_view data);

// Whether the builder tries gzip for a path when BuildInput::gzip is unset (by its extension).
[[nodiscard]] bool type_compresses(std::string_view path);

// The entity tag the builder gives a file: derived from its bytes alone.
[[nodiscard]] std::string entity_tag_for(std::string_view content);

// Checks a manifest read from kestrane-pak.json and takes its members; the error names the fault.
[[nodiscard]] std::expected<BuildManifest, std::string> read_manifest(std::string_view text);

// Writes bytes to a temporary file beside target, flushes it to disk and renames it over target.
// On failure target is untouched and the temporary file is gone.
[[nodiscard]] std::expected<void, std::string> write_file_atomically(
    const std::filesystem::path& target, std::string_view bytes);

}  // namespace kestrane::pak
