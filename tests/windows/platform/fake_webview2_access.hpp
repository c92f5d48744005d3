/*
 * Lets a test question and drive the fake WebView2 loader through functions that it exports, each
 * looked up by name when it is called. The module handle is taken once, in the constructor, so the
 * host must have loaded the module by then, and it must stay loaded, since GetModuleHandleW adds
 * no reference. Without the module, record and ready answer empty and false, while the calls that
 * raise events need it present. The text from record is meant for recorded, which picks out the
 * values of one name.
 */
#pragma once
// The test loader's controls, found in whichever module the host loaded it as.
#include <windows.h>

#include <string>

namespace kestrane::test {

class FakeWebView2 {
  public:
    explicit FakeWebView2(const wchar_t* module_name) : module_(::GetModuleHandleW(module_name)) {}
    [[nodiscard]] bool loaded() const { return module_ != nullptr; }

    [[nodiscard]] std::wstring record() const {
        auto call = find<int (*)(wchar_t*, int)>("fake_webview2_record");
        if (call == nullptr) return {};
        // The first call, without a buffer, asks for the length. One unit more leaves room for a
        // terminator, and the second call's result sets the final size.
        std::wstring text(static_cast<std::size_t>(call(nullptr, 0)) + 1, L'\0');
        text.resize(static_cast<std::size_t>(call(text.data(), static_cast<int>(text.size()))));
        return text;
    }
    [[nodiscard]] bool ready() const {
        auto call = find<int (*)()>("fake_webview2_ready");
        return call != nullptr && call() == 1;
    }
    // 1 when the host cancelled the navigation.
    int navigation_starting(const std::wstring& uri, bool frame) const {
        return find<int (*)(const wchar_t*, int)>("fake_webview2_navigation_starting")(
            uri.c_str(), frame ? 1 : 0);
    }
    // 1 when the host marked it handled.
    int new_window_requested(const std::wstring& uri) const {
        return find<int (*)(const wchar_t*)>("fake_webview2_new_window_requested")(uri.c_str());
    }
    struct Download {
        bool cancelled;
        bool handled;
        std::wstring result;
    };
    Download download_starting(const std::wstring& proposed) const {
        wchar_t result[2048] = {};
        // Bit 0 of the outcome is cancelled and bit 1 is handled, so 3 means both.
        const int outcome = find<int (*)(const wchar_t*, wchar_t*, int)>(
            "fake_webview2_download_starting")(proposed.c_str(), result, 2048);
        return {(outcome & 1) != 0, (outcome & 2) != 0, result};
    }

  private:
    template <typename Function>
    Function find(const char* name) const {
        return module_ == nullptr ? nullptr
                                  : reinterpret_cast<Function>(
                                        reinterpret_cast<void*>(::GetProcAddress(module_, name)));
    }
    HMODULE module_;
};

// The lines of a record that begin with name and "=", without that.
inline std::wstring recorded(const std::wstring& record, const std::wstring& name) {
    // From the lines a=1, b=2, a=3 the name a gives 1 and 3, each followed by a line feed. A name
    // that never occurs gives an empty string.
    std::wstring values;
    std::size_t start = 0;
    while (start < record.size()) {
        const std::size_t end = record.find(L'\n', start);
        const std::wstring line = record.substr(start, end - start);
        if (line.starts_with(name + L"=")) values += line.substr(name.size() + 1) + L"\n";
        if (end == std::wstring::npos) break;
        start = end + 1;
    }
    return values;
}

}  // namespace kestrane::test
