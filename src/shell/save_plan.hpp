#pragma once
// What the Save As dialog of a download shows: the suggested name, its type filters, the folder
// it opens in.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::shell {

struct SaveFilter {
    std::string name;
    std::string pattern;
    friend bool operator==(const SaveFilter&, const SaveFilter&) = default;
};

struct SavePlan {
    std::string suggested_name;
    std::optional<std::string> extension;  // without the dot
    std::filesystem::path initial_folder;  // empty: the dialog's own choice
    std::vector<SaveFilter> filters;       // the first one is selected
};

// The text after the last "." of a file name; none when there is no dot, when the only dot
// leads the name, or when nothing follows it.
[[nodiscard]] std::optional<std::string> file_name_extension(std::string_view name);

// proposed: where the web view would put the download (the download folder and the suggested
// name). last_folder: the folder of the previous successful save, if any.
[[nodiscard]] SavePlan plan_save_dialog(const std::filesystem::path& proposed,
                                        const std::optional<std::filesystem::path>& last_folder);

// The folder of the last successful save, for the whole process.
class LastSaveFolder {
  public:
    [[nodiscard]] std::optional<std::filesystem::path> get() const;
    // Remembers the folder of a chosen file (nothing when the path has no folder part).
    void remember_folder_of(const std::filesystem::path& chosen);

  private:
    mutable std::mutex lock_;
    std::optional<std::filesystem::path> folder_;
};

[[nodiscard]] LastSaveFolder& last_save_folder();

}  // namespace kestrane::shell
