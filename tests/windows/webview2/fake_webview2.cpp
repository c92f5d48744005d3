// A stand-in for the WebView2 runtime and its loader, built with the tests: it implements the
// interfaces Kestrane declares in its own header, records what the host asks of them, and raises
// events into the host's real handlers. Set KESTRANE_FAKE_WEBVIEW2_FAIL to "environment" for an
// environment that fails to be made, or to "call" for a loader whose call itself fails.
#include "fake_webview2.hpp"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/windows/webview2.hpp"

using namespace kestrane::platform::webview2;

namespace {

// Guards record_text: lines are noted on the web view's thread while a test may read them through
// fake_webview2_record from another.
std::mutex record_lock;
// One name=value line per note, in the order they happened. Nothing clears it, so a test sees all
// that this process has noted since it started.
std::wstring record_text;

// KESTRANE_FAKE_WEBVIEW2_RECORD names a file that gets every line too, for a test in another
// process.
void note(const std::wstring& name, const std::wstring& value) {
    // Held until the function returns, so the file gets this process's lines in the same order as
    // record_text.
    std::lock_guard guard(record_lock);
    const std::wstring line = name + L"=" + value + L"\n";
    record_text += line;
    wchar_t path[MAX_PATH] = {};
    if (::GetEnvironmentVariableW(L"KESTRANE_FAKE_WEBVIEW2_RECORD", path, MAX_PATH) == 0) return;
    // Append access puts each write at the end of the file, and OPEN_ALWAYS makes the file on the
    // first note. It is opened and closed for each line and shared for reading, so another process
    // can follow it while this one runs.
    HANDLE file = ::CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    // The first call only measures, since UTF-8 can need more bytes than there are UTF-16 units: é
    // is one unit and two bytes. The length is passed explicitly, so no terminator is counted or
    // written.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), bytes.data(),
                          size, nullptr, nullptr);
    DWORD written = 0;
    ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(file);
}

// Declared ahead because the window procedure calls it, while its body needs the exported
// functions further down.
int raise_command(const std::wstring& command);

std::wstring flag(BOOL value) {
    return value ? L"1" : L"0";
}

// The caller frees such a string with CoTaskMemFree, so it must come from CoTaskMemAlloc and not
// from new. A text of 3 units takes 4, or 8 bytes; copy() adds no terminator, so the last unit is
// set by hand.
LPWSTR task_copy(const std::wstring& text) {
    auto* copy = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    text.copy(copy, text.size());
    copy[text.size()] = L'\0';
    return copy;
}

// IUnknown for one object that answers to the IIDs given.
template <typename Interface>
class Object : public Interface {
  public:
    // Keeps pointers to the IIDs, not copies, so they must outlive the object; the callers pass
    // the iid_ constants.
    explicit Object(std::initializer_list<const IID*> iids) : iids_(iids) {}
    // Virtual because Release deletes through this base class, and the strings and vectors of the
    // derived class must go too.
    virtual ~Object() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown)) return give(out);
        for (const IID* own : iids_) {
            if (IsEqualIID(iid, *own)) return give(out);
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is kept in a local because references_ is gone after the delete, and
        // because another thread may change it between the decrement and a second read.
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

  private:
    // The pointer handed out carries its own reference, which the caller of QueryInterface must
    // release.
    HRESULT give(void** out) {
        *out = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
    }
    std::vector<const IID*> iids_;
    // Starts at 1: whoever calls new owns that reference and ends it with Release, not with
    // delete.
    std::atomic<ULONG> references_{1};
};

// Fills a method the tests do not need with one that answers E_NOTIMPL. The numbers count on from
// the three methods of IUnknown: in WebView, get_Settings, get_Source and Navigate take 3, 4 and
// 5, so the first unused one is 6. Because of override, a number the interface does not declare
// fails to compile.
#define UNUSED_SLOT(n)                              \
    HRESULT STDMETHODCALLTYPE slot_##n() override { \
        return E_NOTIMPL;                           \
    }

// The setters only leave a line in the record and the getters give fixed answers, so after
// put_AreDevToolsEnabled(FALSE) the getter still says TRUE. What the host asked for is to be read
// from the record.
class Settings final : public Object<ICoreWebView2Settings> {
  public:
    Settings() : Object({&iid_settings}) {}
    HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* v) override { return get(v, script_); }
    HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL v) override { return put(L"script", v); }
    HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* v) override { return get(v, TRUE); }
    HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) override {
        return put(L"web_message", v);
    }
    HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* v) override {
        return get(v, TRUE);
    }
    HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL v) override {
        return put(L"script_dialogs", v);
    }
    HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* v) override { return get(v, TRUE); }
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override {
        return put(L"status_bar", v);
    }
    HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* v) override { return get(v, TRUE); }
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override {
        return put(L"dev_tools", v);
    }
    HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* v) override {
        return get(v, TRUE);
    }
    HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override {
        return put(L"context_menus", v);
    }
    HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* v) override { return get(v, TRUE); }
    HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL v) override {
        return put(L"host_objects", v);
    }
    HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* v) override { return get(v, TRUE); }
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override { return put(L"zoom", v); }
    HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* v) override {
        return get(v, TRUE);
    }
    HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL v) override {
        return put(L"error_page", v);
    }

  private:
    static HRESULT get(BOOL* out, BOOL value) {
        *out = value;
        return S_OK;
    }
    // put(L"zoom", FALSE) is recorded as setting.zoom=0.
    HRESULT put(const wchar_t* name, BOOL value) {
        note(std::wstring(L"setting.") + name, flag(value));
        return S_OK;
    }
    BOOL script_ = TRUE;
};

// Carries one URI to the host's handler and the handler's answer back. The function that raises
// the event makes it, reads cancel after Invoke and then releases it.
class NavigationArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
  public:
    explicit NavigationArgs(std::wstring uri)
        : Object({&iid_navigation_starting_args}), uri_(std::move(uri)) {}
    // Each call makes a fresh copy that belongs to the caller.
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override {
        *v = task_copy(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override {
        *v = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* v) override {
        *v = FALSE;
        return S_OK;
    }
    UNUSED_SLOT(6)
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* v) override {
        *v = cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
        cancel = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* v) override {
        *v = 1;
        return S_OK;
    }
    // Public so that the raising function can read the answer without going through get_Cancel. It
    // stays FALSE when the handler says nothing, which counts as letting the navigation go on.
    BOOL cancel = FALSE;

  private:
    std::wstring uri_;
};

class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
  public:
    explicit NewWindowArgs(std::wstring uri)
        : Object({&iid_new_window_requested_args}), uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override {
        *v = task_copy(uri_);
        return S_OK;
    }
    // The window itself is not kept, so no reference is taken on it, and get_NewWindow answers
    // null afterwards.
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override {
        new_window = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** v) override {
        *v = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
        handled = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override {
        *v = handled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override {
        *v = TRUE;
        return S_OK;
    }
    UNUSED_SLOT(9)
    UNUSED_SLOT(10)
    BOOL handled = FALSE;
    bool new_window = false;

  private:
    std::wstring uri_;
};

// Completing it sets the completed flag of the DownloadArgs that made it. It holds that flag by
// reference and no reference on the args, so Complete must come while the args are alive; the
// raising loop keeps them until then.
class Deferral final : public Object<ICoreWebView2Deferral> {
  public:
    explicit Deferral(std::atomic<bool>& completed)
        : Object({&iid_deferral}), completed_(completed) {}
    HRESULT STDMETHODCALLTYPE Complete() override {
        completed_ = true;
        return S_OK;
    }

  private:
    std::atomic<bool>& completed_;
};

// Holds a download's proposed path and the host's decisions. The handler may decide before it
// returns, or take a deferral and go on changing path, cancel and handled until it completes that.
class DownloadArgs final : public Object<ICoreWebView2DownloadStartingEventArgs> {
  public:
    explicit DownloadArgs(std::wstring proposed)
        : Object({&iid_download_starting_args}), path(std::move(proposed)) {}
    UNUSED_SLOT(3)
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* v) override {
        *v = cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
        cancel = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* v) override {
        *v = task_copy(path);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR v) override {
        // Copies the text, so the caller's buffer may go after the call.
        path = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override {
        *v = handled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
        handled = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** v) override {
        // Tells the raising loop to wait for completed. The deferral's first reference passes to
        // the caller, who must release it.
        deferred = true;
        *v = new Deferral(completed);
        return S_OK;
    }
    BOOL cancel = FALSE;
    BOOL handled = FALSE;
    std::wstring path;
    bool deferred = false;
    // Atomic because Complete may be called on another thread than the one that polls this in the
    // raising loop.
    std::atomic<bool> completed{false};
};

// Room for one event handler, with a reference held on it. A second registration replaces the
// first, and null empties the slot.
template <typename Handler>
struct Slot {
    Handler* handler = nullptr;
    void set(Handler* given) {
        // The new handler gains its reference before the old one loses its own. In the other
        // order, setting the same handler again could delete it in between.
        if (given != nullptr) given->AddRef();
        if (handler != nullptr) handler->Release();
        handler = given;
    }
};

// The page as the host sees it: it stores the host's handlers and records the calls, but loads
// nothing and raises no event by itself. Events come from the exported functions, which call the
// handlers in the slots. The remove methods ignore their token, since a slot holds at most one
// handler.
class WebView final : public Object<ICoreWebView2_4> {
  public:
    // Both IIDs lead to the same pointer, as ICoreWebView2_4 extends the first interface.
    WebView() : Object({&iid_web_view, &iid_web_view_4}) {}
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** v) override {
        // This reference is for the caller; the one from new stays with the web view.
        settings_->AddRef();
        *v = settings_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* v) override {
        *v = task_copy(source_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        // Navigating only changes what get_Source answers and leaves a line in the record; the
        // navigation_starting handler is not called from here.
        source_ = uri;
        note(L"navigate", uri);
        return S_OK;
    }
    UNUSED_SLOT(6)
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                     EventRegistrationToken* t) override {
        note(L"handler", L"navigation_starting");
        navigation.set(h);
        // Each event has its own fixed token, 1 to 4 in this class, so registering again gives the
        // same value.
        t->value = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken) override {
        navigation.set(nullptr);
        return S_OK;
    }
    UNUSED_SLOT(9)
    UNUSED_SLOT(10)
    UNUSED_SLOT(11)
    UNUSED_SLOT(12)
    UNUSED_SLOT(13)
    UNUSED_SLOT(14)
    UNUSED_SLOT(15)
    UNUSED_SLOT(16)
    HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
        ICoreWebView2NavigationStartingEventHandler* h, EventRegistrationToken* t) override {
        note(L"handler", L"frame_navigation_starting");
        frame_navigation.set(h);
        t->value = 2;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken) override {
        frame_navigation.set(nullptr);
        return S_OK;
    }
    UNUSED_SLOT(19)
    UNUSED_SLOT(20)
    UNUSED_SLOT(21)
    UNUSED_SLOT(22)
    UNUSED_SLOT(23)
    UNUSED_SLOT(24)
    UNUSED_SLOT(25)
    UNUSED_SLOT(26)
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        note(L"script", script);
        // Completes inside the call, before it returns, and gives each script the same id, 1. The
        // handler is optional.
        if (handler != nullptr) handler->Invoke(S_OK, L"1");
        return S_OK;
    }
    UNUSED_SLOT(28)
    UNUSED_SLOT(29)
    UNUSED_SLOT(30)
    UNUSED_SLOT(31)
    UNUSED_SLOT(32)
    UNUSED_SLOT(33)
    UNUSED_SLOT(34)
    UNUSED_SLOT(35)
    UNUSED_SLOT(36)
    UNUSED_SLOT(37)
    UNUSED_SLOT(38)
    UNUSED_SLOT(39)
    UNUSED_SLOT(40)
    UNUSED_SLOT(41)
    UNUSED_SLOT(42)
    UNUSED_SLOT(43)
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                     EventRegistrationToken* t) override {
        note(L"handler", L"new_window_requested");
        new_window.set(h);
        t->value = 3;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken) override {
        new_window.set(nullptr);
        return S_OK;
    }
    UNUSED_SLOT(46)
    UNUSED_SLOT(47)
    UNUSED_SLOT(48)
    UNUSED_SLOT(49)
    UNUSED_SLOT(50)
    UNUSED_SLOT(51)
    UNUSED_SLOT(52)
    UNUSED_SLOT(53)
    UNUSED_SLOT(54)
    UNUSED_SLOT(55)
    UNUSED_SLOT(56)
    UNUSED_SLOT(57)
    UNUSED_SLOT(58)
    UNUSED_SLOT(59)
    UNUSED_SLOT(60)
    UNUSED_SLOT(61)
    UNUSED_SLOT(62)
    UNUSED_SLOT(63)
    UNUSED_SLOT(64)
    UNUSED_SLOT(65)
    UNUSED_SLOT(66)
    UNUSED_SLOT(67)
    UNUSED_SLOT(68)
    UNUSED_SLOT(69)
    UNUSED_SLOT(70)
    UNUSED_SLOT(71)
    UNUSED_SLOT(72)
    UNUSED_SLOT(73)
    UNUSED_SLOT(74)
    HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* h,
                                                   EventRegistrationToken* t) override {
        note(L"handler", L"download_starting");
        // This registration is what fake_webview2_ready waits for.
        download.set(h);
        t->value = 4;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken) override {
        download.set(nullptr);
        return S_OK;
    }

    Slot<ICoreWebView2NavigationStartingEventHandler> navigation;
    Slot<ICoreWebView2NavigationStartingEventHandler> frame_navigation;
    Slot<ICoreWebView2NewWindowRequestedEventHandler> new_window;
    Slot<ICoreWebView2DownloadStartingEventHandler> download;

  private:
    Settings* settings_ = new Settings;  // lives with the process
    std::wstring source_;
};

// The web view of this process (one window, one page), and the window of the thread that made
// it, through which calls from other threads reach that thread.
WebView* the_web_view = nullptr;
HWND the_thread_window = nullptr;
// wParam is a plain function taking void*, and lParam is the argument for it. A message posted or
// sent with this number must hold exactly that, since the window procedure calls it unchecked.
constexpr UINT run_message = WM_APP + 7;

LRESULT CALLBACK thread_window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == run_message) {
        (*reinterpret_cast<void (*)(void*)>(w))(reinterpret_cast<void*>(l));
        return 0;
    }
    // A test in another process raises events with "kind<TAB>argument" (see raise_command).
    if (message == WM_COPYDATA) {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(l);
        // cbData counts bytes: a tab between "frame" and "x" makes 7 units in 14 bytes. The length
        // comes from there, so the sender needs no terminator. The text is copied because the
        // system's buffer is valid only during this message.
        const std::wstring command(static_cast<const wchar_t*>(data->lpData),
                                   data->cbData / sizeof(wchar_t));
        // The outcome becomes the result of the sender's SendMessage, which is how a test in
        // another process learns it.
        return raise_command(command);
    }
    return ::DefWindowProcW(window, message, w, l);
}

// Runs the function on the thread that made the web view and returns when it has run. SendMessageW
// waits for the window procedure, so the function and the locals it captures can stay on the
// caller's stack. On that thread itself the procedure is called directly. Before the window exists
// nothing runs, and the callers keep their result of -1. Pass a temporary lambda: for a named one
// Function would be a reference type, and the cast below would not compile.
template <typename Function>
void on_web_view_thread(Function&& function) {
    auto trampoline = [](void* data) { (*static_cast<Function*>(data))(); };
    // A lambda without captures converts to a plain function pointer, the form that fits into a
    // message parameter.
    void (*call)(void*) = trampoline;
    if (the_thread_window == nullptr) return;
    ::SendMessageW(the_thread_window, run_message, reinterpret_cast<WPARAM>(call),
                   reinterpret_cast<LPARAM>(&function));
}

// Records what the host does with the view's visibility and size, and leads to the one web view of
// the process. MoveFocus, Close and NotifyParentWindowPositionChanged succeed without any effect.
class Controller final : public Object<ICoreWebView2Controller> {
  public:
    explicit Controller(HWND parent) : Object({&iid_controller}), parent_(parent) {}
    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* v) override {
        *v = visible_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
        visible_ = v;
        note(L"visible", flag(v));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* v) override {
        *v = bounds_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT v) override {
        bounds_ = v;
        // Only the size is recorded, not the position: left 10, top 20, right 810, bottom 620
        // gives bounds=800x600.
        note(L"bounds",
             std::to_wstring(v.right - v.left) + L"x" + std::to_wstring(v.bottom - v.top));
        return S_OK;
    }
    UNUSED_SLOT(7)
    UNUSED_SLOT(8)
    UNUSED_SLOT(9)
    UNUSED_SLOT(10)
    UNUSED_SLOT(11)
    HRESULT STDMETHODCALLTYPE MoveFocus(int) override { return S_OK; }
    UNUSED_SLOT(13)
    UNUSED_SLOT(14)
    UNUSED_SLOT(15)
    UNUSED_SLOT(16)
    UNUSED_SLOT(17)
    UNUSED_SLOT(18)
    UNUSED_SLOT(19)
    UNUSED_SLOT(20)
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* v) override {
        *v = parent_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND v) override {
        parent_ = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** v) override {
        // The caller gets a reference of its own. the_web_view is already set here, because the
        // environment makes it before the controller.
        the_web_view->AddRef();
        *v = the_web_view;
        return S_OK;
    }

  private:
    HWND parent_;
    RECT bounds_{};
    BOOL visible_ = FALSE;
};

class Environment final : public Object<ICoreWebView2Environment> {
  public:
    Environment() : Object({&iid_environment}) {}
    // Must be called on the thread that is to own the web view: the message window is made here
    // and belongs to the calling thread. That thread has to run a message loop, or the completion
    // posted below never arrives.
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        wchar_t title[256] = {};
        ::GetWindowTextW(parent, title, 256);
        note(L"parent", title);
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = thread_window_procedure;
        window_class.hInstance = ::GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"FakeWebView2Thread";
        ::RegisterClassExW(&window_class);
        // A message-only window is never shown and only receives messages, which is all that
        // on_web_view_thread and WM_COPYDATA need.
        the_thread_window =
            ::CreateWindowExW(0, L"FakeWebView2Thread", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              window_class.hInstance, nullptr);
        // The reference from new stays with the global, so the web view outlives the controller
        // and the host's own pointers.
        the_web_view = new WebView;
        auto* controller = new Controller(parent);
        // Completed later from the message loop, as the runtime does.
        handler->AddRef();
        // What the posted call needs, with one reference owned on each object: the handler's from
        // the AddRef above, the controller's from new. The handler needs its own because the host
        // may release it as soon as this method returns.
        struct Later {
            ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler;
            Controller* controller;
        };
        // On the heap, because the message is handled after this function has returned; the posted
        // call deletes it.
        auto* later = new Later{handler, controller};
        ::PostMessageW(the_thread_window, run_message,
                       reinterpret_cast<WPARAM>(static_cast<void (*)(void*)>([](void* data) {
                           auto* done = static_cast<Later*>(data);
                           // The host must take its own reference on the controller during Invoke
                           // if it wants to keep it, as the one held here is given up right after.
                           done->handler->Invoke(S_OK, done->controller);
                           done->handler->Release();
                           done->controller->Release();
                           delete done;
                       })),
                       reinterpret_cast<LPARAM>(later));
        return S_OK;
    }
    UNUSED_SLOT(4)
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* v) override {
        *v = task_copy(L"0.0.0.0 (test)");
        return S_OK;
    }
    UNUSED_SLOT(6)
    UNUSED_SLOT(7)
};

// Reads one text option through the getter passed in. No options, a failing getter and a null text
// all give an empty string.
std::wstring taken(ICoreWebView2EnvironmentOptions* options,
                   HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*get)(LPWSTR*)) {
    LPWSTR text = nullptr;
    if (options == nullptr || FAILED((options->*get)(&text)) || text == nullptr) return L"";
    // Copied first, because the getter's string belongs to this function and is freed on the next
    // line.
    std::wstring value = text;
    ::CoTaskMemFree(text);
    return value;
}

// Both exported entry points end here, and route tells them apart in the record. The notes come
// before the failure is chosen, so a run that fails still shows which loader was used and with
// which folder and arguments.
HRESULT create_environment(const wchar_t* route, LPCWSTR user_data_folder,
                           ICoreWebView2EnvironmentOptions* options,
                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    note(L"loader", route);
    note(L"user_data_folder", user_data_folder != nullptr ? user_data_folder : L"");
    note(L"arguments",
         taken(options, &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments));
    wchar_t fail[32] = {};
    ::GetEnvironmentVariableW(L"KESTRANE_FAKE_WEBVIEW2_FAIL", fail, 32);
    // The handler is not called on this path; the host learns of the failure from the return value
    // alone.
    if (std::wstring(fail) == L"call") return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    if (std::wstring(fail) == L"environment") {
        // Here the call itself succeeds and the failure reaches the host through its handler, with
        // no environment.
        handler->Invoke(E_ACCESSDENIED, nullptr);
        return S_OK;
    }
    auto* environment = new Environment;
    // Unlike the controller, the environment is delivered before the call returns. The host must
    // add a reference to keep it, since the next line gives up the one from new.
    handler->Invoke(S_OK, environment);
    environment->Release();
    return S_OK;
}

}  // namespace

extern "C" {

// The SDK loader's entry point.
__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    LPCWSTR, LPCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    return create_environment(L"sdk", user_data_folder, options, handler);
}

// The installed runtime's entry point, for the program's own loader.
__declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool check_running_instance, int runtime_type, LPCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    // A check of true with type 0 is recorded as runtime_call=1,0.
    note(L"runtime_call", flag(check_running_instance) + L"," + std::to_wstring(runtime_type));
    ICoreWebView2EnvironmentOptions* typed = nullptr;
    if (options != nullptr) {
        // This entry point gets its options as IUnknown, so the real interface is asked for. If
        // there is none, typed is null and the arguments are recorded as empty.
        options->QueryInterface(iid_environment_options, reinterpret_cast<void**>(&typed));
    }
    const HRESULT result = create_environment(L"runtime", user_data_folder, typed, handler);
    // Gives back the reference that QueryInterface added.
    if (typed != nullptr) typed->Release();
    return result;
}

// Returns the full length even when the text is cut: with 10 units recorded and size 5, out gets 4
// units and a terminator, and the result is 10. A size of 0 writes nothing, so it can be used to
// ask for the length; the buffer then needs one unit more.
int fake_webview2_record(wchar_t* out, int size) {
    std::lock_guard guard(record_lock);
    if (size > 0) {
        const std::size_t copied = record_text.copy(out, static_cast<std::size_t>(size - 1));
        out[copied] = L'\0';
    }
    return static_cast<int>(record_text.size());
}

int fake_webview2_ready() {
    return the_web_view != nullptr && the_web_view->download.handler != nullptr ? 1 : 0;
}

// Gives 1 when the host cancelled, 0 when it let the navigation go on, and -1 when there is no web
// view window or no handler. A frame other than 0 picks the handler for frames.
int fake_webview2_navigation_starting(const wchar_t* uri, int frame) {
    int cancelled = -1;
    on_web_view_thread([&] {
        auto& slot = frame ? the_web_view->frame_navigation : the_web_view->navigation;
        if (slot.handler == nullptr) return;
        auto* args = new NavigationArgs(uri);
        slot.handler->Invoke(the_web_view, args);
        // Read before the Release below, which deletes the args if the host kept no reference.
        cancelled = args->cancel ? 1 : 0;
        args->Release();
    });
    return cancelled;
}

// Gives 1 when the host marked the request as handled, 0 when it did not, and -1 when no handler
// could be called.
int fake_webview2_new_window_requested(const wchar_t* uri) {
    int handled = -1;
    on_web_view_thread([&] {
        if (the_web_view->new_window.handler == nullptr) return;
        auto* args = new NewWindowArgs(uri);
        the_web_view->new_window.handler->Invoke(the_web_view, args);
        handled = args->handled ? 1 : 0;
        args->Release();
    });
    return handled;
}

// The outcome adds 1 for cancelled and 2 for handled, so 3 means both and 0 neither; -1 means that
// no handler was called, and result is then left untouched. Returns only after a deferral taken by
// the host is completed.
int fake_webview2_download_starting(const wchar_t* proposed, wchar_t* result, int size) {
    int outcome = -1;
    on_web_view_thread([&] {
        if (the_web_view->download.handler == nullptr) return;
        auto* args = new DownloadArgs(proposed);
        the_web_view->download.handler->Invoke(the_web_view, args);
        // A deferred event is settled later from the message loop, as the runtime waits for it.
        MSG message{};
        // This runs on the web view's thread, so it must keep handling that thread's messages: the
        // host's work that leads to Complete may itself depend on them. With none waiting it
        // sleeps for up to 20 ms and looks again, which also notices a Complete from another
        // thread that sends no message.
        while (args->deferred && !args->completed) {
            if (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                ::TranslateMessage(&message);
                ::DispatchMessageW(&message);
            } else {
                ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
            }
        }
        note(L"download_deferred", flag(args->deferred));
        // Taken after the loop, because a host with a deferral may set cancel, handled and the
        // path until it completes.
        outcome = (args->cancel ? 1 : 0) | (args->handled ? 2 : 0);
        if (size > 0) {
            // At most size - 1 units are copied, which leaves room for the terminator.
            const std::size_t copied = args->path.copy(result, static_cast<std::size_t>(size - 1));
            result[copied] = L'\0';
        }
        args->Release();
    });
    return outcome;
}

}  // extern "C"

namespace {

// "navigation\tURI", "frame\tURI", "new_window\tURI", "download\tPATH": the outcome as the
// exported calls give it; a download's result path is noted as download_result.
int raise_command(const std::wstring& command) {
    // Only the first tab separates, so the argument may hold further tabs. A text without a tab
    // gives -1, as does an unknown kind.
    const std::size_t tab = command.find(L'\t');
    if (tab == std::wstring::npos) return -1;
    const std::wstring kind = command.substr(0, tab);
    const std::wstring argument = command.substr(tab + 1);
    // The window procedure calls this on the web view's thread already, so the SendMessageW inside
    // runs directly and does not wait on itself.
    if (kind == L"navigation") return fake_webview2_navigation_starting(argument.c_str(), 0);
    if (kind == L"frame") return fake_webview2_navigation_starting(argument.c_str(), 1);
    if (kind == L"new_window") return fake_webview2_new_window_requested(argument.c_str());
    if (kind == L"download") {
        wchar_t result[2048] = {};
        const int outcome = fake_webview2_download_starting(argument.c_str(), result, 2048);
        // The reply to the message holds only a number, so the path goes through the record. It is
        // noted even when no handler was called, and is then empty.
        note(L"download_result", result);
        return outcome;
    }
    return -1;
}

}  // namespace
