/*
 * Shows the system's save dialog and turns its answer into a path, or nothing when there is none.
 * The request's UTF-8 texts become UTF-16 locals that the dialog structure only points to, so they
 * must live until the call returns. A separate check tells whether a file name matches a filter's
 * pattern.
 */
#include "platform/save_dialog.hpp"

#include <windows.h>

#include <commdlg.h>
#include <shlwapi.h>

#include <algorithm>
#include <string>

#include "base/path_text.hpp"
#include "base/utf16.hpp"
#include "platform/windows/window_native.hpp"

namespace kestrane::platform {

namespace {

constexpr std::size_t name_buffer_units = 2048;

// Pairs of display text and pattern, each ending with a NUL, the list with one more.
std::wstring filter_text(const std::vector<FileFilter>& filters) {
    std::wstring text;
    for (const FileFilter& filter : filters) {
        text += base::to_wide(filter.name);
        text.push_back(L'\0');
        text += base::to_wide(filter.pattern);
        text.push_back(L'\0');
    }
    // A filter "Text" with "*.txt" becomes Text, NUL, *.txt, NUL, NUL; the double NUL ends the
    // list.
    text.push_back(L'\0');
    return text;
}

}  // namespace

std::optional<std::filesystem::path> run_save_dialog(MainWindow& owner,
                                                     const SaveDialogRequest& request) {
    const std::wstring filter = filter_text(request.filters);
    const std::wstring folder = request.initial_folder.native();
    const std::wstring extension =
        request.default_extension ? base::to_wide(*request.default_extension) : std::wstring();

    std::wstring name = base::to_wide(request.suggested_name);
    // A longer suggestion is cut to 2047 units, so that the buffer keeps its closing NUL.
    name.resize(std::min(name.size(), name_buffer_units - 1));
    // The same buffer carries the suggested name in and the chosen path out.
    std::vector<wchar_t> buffer(name_buffer_units, L'\0');
    std::copy(name.begin(), name.end(), buffer.begin());

    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner.native().window;
    dialog.lpstrFilter = filter.c_str();
    dialog.nFilterIndex = 0;
    dialog.lpstrFile = buffer.data();
    dialog.nMaxFile = static_cast<DWORD>(buffer.size());
    dialog.lpstrInitialDir = folder.c_str();
    dialog.Flags =
        OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
    // The dialog itself appends it to a typed name without an extension.
    dialog.lpstrDefExt = request.default_extension ? extension.c_str() : nullptr;
    if (!::GetSaveFileNameW(&dialog)) return std::nullopt;  // cancelled, or failed
    // Guarantees an end for the string read on the next line.
    buffer.back() = L'\0';
    return std::filesystem::path(std::wstring(buffer.data()));
}

// Tests the same pattern text that filter_text hands to the dialog.
bool dialog_filter_lists(const FileFilter& filter, const std::string& file_name) {
    const std::wstring pattern = base::to_wide(filter.pattern);
    const std::wstring name = base::to_wide(file_name);
    return ::PathMatchSpecW(name.c_str(), pattern.c_str()) != FALSE;
}

}  // namespace kestrane::platform
