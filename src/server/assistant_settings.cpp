#include "server/assistant_settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "pak/json_text.hpp"
#include "server/app_data.hpp"
#include "base/utf8.hpp"

namespace kestrane::server {

namespace {

constexpr std::array<std::string_view, 3> providers{"anthropic", "deepseek", "custom"};
constexpr std::array<std::string_view, 3> models{"sonnet", "opus", "haiku"};
constexpr std::string_view file_name = "assistant.json";

std::string string_member(const nlohmann::json& object, const char* name) {
    auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { (void)close(); }
    [[nodiscard]] int get() const { return fd_; }
    // Closing can report a late write error, so its result counts.
    [[nodiscard]] bool close() {
        if (fd_ < 0) return true;
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The new content goes to a temporary file beside assistant.json, which then replaces it in
// one rename: a save cut short leaves the previous settings, never an empty or partial file.
bool replace_file(const std::filesystem::path& folder, std::string_view content) {
    std::string temp_path = (folder / ".assistant.json.XXXXXX").string();
    FileDescriptor file(mkostemp(temp_path.data(), O_CLOEXEC));
    if (file.get() < 0) return false;

    bool ok = write_all(file.get(), content) && ::fsync(file.get()) == 0;
    ok = file.close() && ok;
    if (ok) {
        std::error_code error;
        std::filesystem::rename(temp_path, folder / file_name, error);
        ok = !error;
    }
    if (!ok) {
        ::unlink(temp_path.c_str());
        return false;
    }
    // Make the rename itself survive a power cut; the file is in place either way.
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) (void)::fsync(dir.get());
    return true;
}

}  // namespace

std::string choose_allowed(std::string_view value, std::span<const std::string_view> allowed) {
    for (std::string_view entry : allowed) {
        if (entry == value) return std::string(entry);
    }
    return allowed.empty() ? std::string() : std::string(allowed.front());
}

std::span<const std::string_view> assistant_providers() {
    return providers;
}
std::span<const std::string_view> assistant_models() {
    return models;
}

AssistantSettings load_assistant_settings() {
    nlohmann::json document;
    // A FIFO or a link under the name is not read: a FIFO would hold the worker for good.
    if (auto content = read_app_data_file(app_data_dir() / file_name);
        content && base::is_valid_utf8(*content) && !pak::has_bom_or_nul(*content)) {
        document = nlohmann::json::parse(*content, nullptr, /*allow_exceptions=*/false);
    }
    if (!document.is_object()) document = nlohmann::json::object();

    AssistantSettings settings;
    auto provider = document.find("provider");
    settings.provider = provider != document.end() && provider->is_string()
                            ? choose_allowed(provider->get_ref<const std::string&>(), providers)
                            : std::string(providers.front());
    auto model = document.find("model");
    settings.model = model != document.end() && model->is_string()
                         ? choose_allowed(model->get_ref<const std::string&>(), models)
                         : std::string(models.front());
    settings.custom_url = string_member(document, "custom_url");
    settings.custom_model = string_member(document, "custom_model");
    return settings;
}

bool save_assistant_settings(const AssistantSettings& settings) {
    if (!create_app_data_dir()) return false;
    const std::filesystem::path folder = app_data_dir();

    // nlohmann's objects keep their members in byte order of the names, which is the file's order.
    nlohmann::json document = {{"custom_model", settings.custom_model},
                               {"custom_url", settings.custom_url},
                               {"model", settings.model},
                               {"provider", settings.provider}};
    std::string content;
    try {
        content =
            document.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
    } catch (const nlohmann::json::exception&) {
        return false;
    }
    return replace_file(folder, content);
}

}  // namespace kestrane::server
