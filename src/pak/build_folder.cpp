/*
 * Packs a folder into one package file. The optional manifest is read and checked first, then each
 * regular file below the folder is loaded into memory under its package path, and the builder
 * turns the whole set into bytes. Errors travel as text, mostly with the path in front, and the
 * first one ends the work. The output is written last, so an earlier failure leaves an existing
 * package as it was.
 */
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/atomic_file.hpp"
#include "base/error.hpp"
#include "base/file_descriptor.hpp"
#include "base/path_text.hpp"
#include "pak/builder.hpp"
#include "pak/index_json.hpp"

namespace kestrane::pak {

namespace {

using nlohmann::json;

constexpr std::string_view manifest_name = "kestrane-pak.json";

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
    const base::FileDescriptor file = base::open_file(path, O_RDONLY);
    const auto shown = [&](int error) {
        return std::unexpected(base::utf8_of(path) + ": " + base::os_error_text(error));
    };
    // errno is taken straight after the open, before building the message can overwrite it.
    if (!file.valid()) return shown(errno);
    auto content = base::read_whole_file(file.get());
    if (!content) return shown(content.error());
    return std::move(*content);
}

// Lets the JSON library judge the text: dump is strict by default and throws on bytes that are not
// UTF-8, such as a lone 0xFF. Package paths become keys of the index, which is dumped with
// replacement, so a bad name would otherwise be changed without an error.
bool is_utf8(std::string_view text) {
    try {
        (void)json(std::string(text)).dump();
        return true;
    } catch (const json::exception&) {
        return false;
    }
}

// An empty array passes. The array test must come first, since iterating an object would visit its
// values and let an object of strings through.
bool is_string_array(const json& value) {
    return value.is_array() &&
           std::ranges::all_of(value, [](const json& v) { return v.is_string(); });
}

// Checks one rule, with number counted from 0 but shown from 1, so the first is "rule 1". No
// member is required, and an empty object passes.
std::expected<void, std::string> check_rule(const json& rule, std::size_t number) {
    const std::string where = "rule " + std::to_string(number + 1) + ": ";
    if (!rule.is_object()) return std::unexpected(where + "must be an object");
    for (const auto& [name, value] : rule.items()) {
        if (name == "p") {
            if (!value.is_string()) return std::unexpected(where + "\"p\" must be a string");
        } else if (name == "unset") {
            if (!is_string_array(value)) {
                return std::unexpected(where + "\"unset\" must be an array of strings");
            }
        } else if (name == "set") {
            // The size is tested before pair[0] and pair[1] are read, as indexing a constant array
            // past its end is undefined.
            const bool pairs = value.is_array() && std::ranges::all_of(value, [](const json& pair) {
                                   return pair.is_array() && pair.size() == 2 &&
                                          pair[0].is_string() && pair[1].is_string();
                               });
            if (!pairs) {
                return std::unexpected(where + "\"set\" must be an array of [name, value] strings");
            }
        } else {
            // An unknown member is an error, so a misspelt "unset" is reported rather than
            // ignored.
            return std::unexpected(where + "unknown member \"" + name + "\"");
        }
    }
    return {};
}

}  // namespace

// Members left out keep the defaults of BuildManifest, so {} is a valid manifest. Nothing of a
// manifest with a fault is returned, even if its earlier members were good.
std::expected<BuildManifest, std::string> read_manifest(std::string_view text) {
    auto document = parse_index_json(text);
    if (!document) return std::unexpected(document.error());
    if (!document->is_object()) return std::unexpected("the manifest must be a JSON object");
    BuildManifest manifest;
    for (const auto& [name, value] : document->items()) {
        if (name == "products") {
            if (!is_string_array(value)) {
                return std::unexpected("\"products\" must be an array of strings");
            }
            manifest.products = value;
        } else if (name == "version") {
            if (!value.is_string()) return std::unexpected("\"version\" must be a string");
            manifest.version = value;
        } else if (name == "rules") {
            if (!value.is_array()) return std::unexpected("\"rules\" must be an array");
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (auto checked = check_rule(value[i], i); !checked)
                    return std::unexpected(checked.error());
            }
            // The rules are taken over unchanged, once each of them has passed.
            manifest.rules = value;
        } else {
            return std::unexpected("unknown member \"" + name + "\"");
        }
    }
    return manifest;
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target,
                                                       std::string_view bytes) {
    const std::string shown = base::utf8_of(target);
    // A target such as "out/" has no last component, so there is no name to rename the finished
    // file to.
    if (target.filename().empty()) return std::unexpected(shown + ": not a file name");
    if (auto written = base::write_file_atomically(target, bytes); !written) {
        return std::unexpected(shown + ": " + base::os_error_text(written.error()));
    }
    return {};
}

std::expected<void, std::string> build_package_from_folder(const std::filesystem::path& folder,
                                                           const std::filesystem::path& output) {
    std::error_code error;
    const auto status = std::filesystem::status(folder, error);
    if (error) return std::unexpected(base::utf8_of(folder) + ": " + error.message());
    if (!std::filesystem::is_directory(status))
        return std::unexpected(base::utf8_of(folder) + ": not a folder");

    // Without a manifest file the defaults stand: no products, no rules and an empty version.
    BuildManifest manifest;
    const auto manifest_path = folder / manifest_name;
    if (std::filesystem::exists(manifest_path, error)) {
        auto text = read_whole_file(manifest_path);
        if (!text) return std::unexpected(text.error());
        auto read = read_manifest(*text);
        if (!read) return std::unexpected(base::utf8_of(manifest_path) + ": " + read.error());
        manifest = std::move(*read);
    }

    // The output may not exist yet, which is no fault here. Whatever this call leaves in error is
    // replaced when the iterator is constructed.
    const auto output_status = std::filesystem::status(output, error);
    std::vector<BuildInput> inputs;
    std::filesystem::recursive_directory_iterator walk(folder, error);
    if (error) return std::unexpected(base::utf8_of(folder) + ": " + error.message());
    for (const std::filesystem::recursive_directory_iterator end; walk != end;
         walk.increment(error)) {
        if (error) break;
        const auto& item = *walk;
        // Kept apart from error, which stands for the walk itself, so that one item whose type
        // cannot be read is skipped without ending the build.
        std::error_code type_error;
        if (!item.is_regular_file(type_error)) continue;
        const auto relative = item.path().lexically_relative(folder);
        // Compares the whole relative path, so a file of this name in a subfolder is packed like
        // any other.
        if (relative == manifest_name) continue;
        // An earlier output of this build inside the folder is not packed into the next one.
        if (std::filesystem::exists(output_status) &&
            std::filesystem::equivalent(item.path(), output, type_error)) {
            // equivalent compares the files themselves, not the spelling of their paths, so an
            // output given through another path or a link is still recognised.
            continue;
        }
        // For css/site.css below the folder this gives "/css/site.css", with forward slashes on
        // each platform.
        std::string path = "/" + base::generic_utf8_of(relative);
        if (!is_utf8(path))
            return std::unexpected(base::utf8_of(item.path()) + ": the file name is not UTF-8");
        auto content = read_whole_file(item.path());
        if (!content) return std::unexpected(content.error());
        // With gzip unset, the builder decides by extension and by the size gained.
        inputs.push_back(BuildInput{std::move(path), std::move(*content), std::nullopt});
    }
    // A failed increment also turns the iterator into the end, so the loop may stop as if the walk
    // were complete. Without this check a package lacking files would be written.
    if (error) return std::unexpected(base::utf8_of(folder) + ": " + error.message());

    std::string bytes;
    // The builder reports failure by exceptions, zlib and memory errors among them; here they
    // become text like the other errors.
    try {
        bytes = build_package_bytes(std::move(inputs), manifest);
    } catch (const std::exception& e) {
        return std::unexpected(std::string("cannot build the package: ") + e.what());
    }
    return write_file_atomically(output, bytes);
}

}  // namespace kestrane::pak
