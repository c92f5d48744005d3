/*
 * Gives the program a typed view of the WebView2 runtime's COM objects. Control passes through a
 * chain of callbacks: the loader's entry point takes the options and a handler, that handler
 * receives the environment, the environment makes a controller for a window, and the controller,
 * delivered to a second handler, gives out the web view. The web view hands out its settings and
 * takes handlers for navigations, new windows and downloads, which answer through an args object.
 * The compiler cannot check these declarations against the runtime, so method order, parameter
 * types and calling convention form the binary contract.
 */
#pragma once
// The part of the WebView2 COM interface the window's page uses, declared from Microsoft's
// published reference: each interface with its interface ID and its methods in vtable order.
// Methods the program never calls keep their slot under a name of the form slot_N, so that the
// slots after them stay where the runtime puts them. Nothing of the SDK is needed to build.
#include <windows.h>

#include <unknwn.h>

#include <cstdint>

namespace kestrane::platform::webview2 {

// Identifies one registration: an add_ method fills it in and the matching remove_ method takes it
// back by value. Its layout of a single 64-bit integer is part of the calls' binary form, so it
// must not gain fields.
struct EventRegistrationToken {
    std::int64_t value;
};

// {2fde08a8-1e9a-4766-8c05-95a9ceb9d1c5}; implemented by the program.
inline constexpr IID iid_environment_options = {
    0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};
// {4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d}
inline constexpr IID iid_environment_completed_handler = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
// {b96d755e-0319-4e92-a296-23436f46a1fc}
inline constexpr IID iid_environment = {
    0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
// {6c4819f3-c9b7-4260-8127-c9f5bde7f68c}
inline constexpr IID iid_controller_completed_handler = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
// {4d00c0d1-9434-4eb6-8078-8697a560334f}
inline constexpr IID iid_controller = {
    0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
// {76eceacb-0462-4d94-ac83-423a6793775e}
inline constexpr IID iid_web_view = {
    0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
// {20d02d59-6df2-42dc-bd06-f98a694b1302}: the fourth version, which adds DownloadStarting.
inline constexpr IID iid_web_view_4 = {
    0x20d02d59, 0x6df2, 0x42dc, {0xbd, 0x06, 0xf9, 0x8a, 0x69, 0x4b, 0x13, 0x02}};
// {e562e4f0-d7fa-43ac-8d71-c05150499f00}
inline constexpr IID iid_settings = {
    0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
// {b99369f3-9b11-47b5-bc6f-8e7895fcea17}
inline constexpr IID iid_add_script_completed_handler = {
    0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
// {9adbe429-f36d-432b-9ddc-f8881fbd76e3}; also the frames' navigation-starting handler.
inline constexpr IID iid_navigation_starting_handler = {
    0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
// {5b495469-e119-438a-9b18-7604f25f2e49}
inline constexpr IID iid_navigation_starting_args = {
    0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
// {d4c185fe-c81c-4989-97af-2d3fa7ab5651}
inline constexpr IID iid_new_window_requested_handler = {
    0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
// {34acb11c-fc37-4418-9132-f9c21d1eafb9}
inline constexpr IID iid_new_window_requested_args = {
    0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};
// {c10e7f7b-b585-46f0-a623-8befbf3e4ee0}
inline constexpr IID iid_deferral = {
    0xc10e7f7b, 0xb585, 0x46f0, {0xa6, 0x23, 0x8b, 0xef, 0xbf, 0x3e, 0x4e, 0xe0}};
// {efedc989-c396-41ca-83f7-07f845a55724}
inline constexpr IID iid_download_starting_handler = {
    0xefedc989, 0xc396, 0x41ca, {0x83, 0xf7, 0x07, 0xf8, 0x45, 0xa5, 0x57, 0x24}};
// {e99bbe21-43e9-4544-a732-282764eafa60}
inline constexpr IID iid_download_starting_args = {
    0xe99bbe21, 0x43e9, 0x4544, {0xa7, 0x32, 0x28, 0x27, 0x64, 0xea, 0xfa, 0x60}};

// The callbacks and args below take pointers to these three before their classes are defined,
// hence the forward declarations.
class ICoreWebView2;
class ICoreWebView2Controller;
class ICoreWebView2Environment;

// Here the roles are reversed: the runtime calls and the program answers. An implementation has to
// fill the slots for values it does not use as well, and strings it gives out must come from
// CoTaskMemAlloc, because the caller frees them with CoTaskMemFree.
class ICoreWebView2EnvironmentOptions : public IUnknown {
  public:
    // Command-line switches for the browser process. Environments on the same user data folder
    // share that process, so they need matching options; creation fails when they differ from
    // those of the process already running.
    virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) = 0;
    // Tells the runtime which version this program needs, in the same dotted form that
    // get_BrowserVersionString returns.
    virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL value) = 0;
};

class ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : public IUnknown {
  public:
    // Check result first, since environment is null on failure. The pointer is lent for the
    // duration of the call; keeping it longer takes an AddRef, balanced by a later Release.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result,
                                             ICoreWebView2Environment* environment) = 0;
};

class ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : public IUnknown {
  public:
    // Follows the same rule as the environment's callback: test result, then AddRef the controller
    // before storing it. Without that reference the controller can go away once Invoke has
    // returned, taking the page with it.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result,
                                             ICoreWebView2Controller* controller) = 0;
};

// Slots are counted from IUnknown: QueryInterface is 0, AddRef 1 and Release 2, so the first
// method here is 3 and the next placeholder is slot_4. With 8-byte pointers, slot 4 lies 32 bytes
// into the vtable. Removing or moving one line would silently redirect the calls after it.
class ICoreWebView2Environment : public IUnknown {
  public:
    // Returns before the controller exists; a success code says only that creation has started.
    // The outcome arrives through handler on the calling thread, which therefore has to keep
    // pumping messages.
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
    // The placeholders declare no parameters, so they cannot be called as they stand. To use one,
    // give it its real name and full parameter list in this same position.
    virtual HRESULT STDMETHODCALLTYPE slot_4() = 0;  // CreateWebResourceResponse
    // As with the other LPWSTR* getters the runtime implements, the string belongs to the caller,
    // who frees it with CoTaskMemFree.
    virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE slot_6() = 0;  // add_NewBrowserVersionAvailable
    virtual HRESULT STDMETHODCALLTYPE slot_7() = 0;  // remove_NewBrowserVersionAvailable
};

// Ties the page to its host window: bounds, visibility, focus and shutdown are handled here, while
// content and events belong to the web view behind get_CoreWebView2.
class ICoreWebView2Controller : public IUnknown {
  public:
    virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* value) = 0;
    // Does not follow the host window by itself. Setting FALSE while the window is minimized lets
    // the page stop rendering.
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* value) = 0;
    // The rectangle is in the parent's client coordinates and is passed by value, unlike in
    // get_Bounds. The page does not resize with its parent, so this has to be called again
    // whenever the client area changes.
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) = 0;
    virtual HRESULT STDMETHODCALLTYPE slot_7() = 0;   // get_ZoomFactor
    virtual HRESULT STDMETHODCALLTYPE slot_8() = 0;   // put_ZoomFactor
    virtual HRESULT STDMETHODCALLTYPE slot_9() = 0;   // add_ZoomFactorChanged
    virtual HRESULT STDMETHODCALLTYPE slot_10() = 0;  // remove_ZoomFactorChanged
    virtual HRESULT STDMETHODCALLTYPE slot_11() = 0;  // SetBoundsAndZoomFactor
    // The SDK types reason as an enum; int has the same size, so the call is unchanged in binary
    // form.
    virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;
    virtual HRESULT STDMETHODCALLTYPE slot_13() = 0;  // add_MoveFocusRequested
    virtual HRESULT STDMETHODCALLTYPE slot_14() = 0;  // remove_MoveFocusRequested
    virtual HRESULT STDMETHODCALLTYPE slot_15() = 0;  // add_GotFocus
    virtual HRESULT STDMETHODCALLTYPE slot_16() = 0;  // remove_GotFocus
    virtual HRESULT STDMETHODCALLTYPE slot_17() = 0;  // add_LostFocus
    virtual HRESULT STDMETHODCALLTYPE slot_18() = 0;  // remove_LostFocus
    virtual HRESULT STDMETHODCALLTYPE slot_19() = 0;  // add_AcceleratorKeyPressed
    virtual HRESULT STDMETHODCALLTYPE slot_20() = 0;  // remove_AcceleratorKeyPressed
    virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND value) = 0;
    // Meant for moves of the parent that leave put_Bounds unchanged: the runtime cannot see them
    // by itself, and popups and dialogs could be placed by the old position.
    virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
    // Shuts the page down at a known moment instead of whenever the last reference is released.
    // The controller and its web view are of no use afterwards, so this comes last.
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    // Returns a new reference, which the caller has to Release. The same COM rule holds for
    // get_Settings.
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** value) = 0;
};

// The switches start out as TRUE, so a feature stays on until its put_ method is called with
// FALSE. They come in get/put pairs: the first pair takes slots 3 and 4, the ninth 19 and 20.
class ICoreWebView2Settings : public IUnknown {
  public:
    virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* value) = 0;
    // Takes effect for documents loaded afterwards, so it has to be set before the Navigate it is
    // meant for.
    virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* value) = 0;
    // With FALSE, the page's alert, confirm and prompt show nothing unless the host handles
    // ScriptDialogOpening, which is a placeholder in this declaration (slot_21).
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* value) = 0;
    // Governs the user's zooming by keyboard and mouse wheel; the controller's own zoom factor is
    // separate.
    virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* value) = 0;
    // With FALSE, a failed navigation leaves a blank page, so the host has to tell the user
    // itself.
    virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL value) = 0;
};

// Describes one navigation before it happens. There is no GetDeferral among these methods, so the
// decision has to be made before Invoke returns.
class ICoreWebView2NavigationStartingEventArgs : public IUnknown {
  public:
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) = 0;
    // A server redirect raises the event again with the new address. A check on get_Uri thus sees
    // the target of the redirect as well as the first address.
    virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE slot_6() = 0;  // get_RequestHeaders
    virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) = 0;
    // TRUE stops the navigation, and the current page stays. Leaving it alone lets the navigation
    // go on, so a handler that fails early allows it by default.
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) = 0;
    // Stays the same across the redirects of one navigation, which lets a handler recognise
    // repeated events as one.
    virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) = 0;
};

class ICoreWebView2NavigationStartingEventHandler : public IUnknown {
  public:
    // One handler class can serve both the top-level and the frame event. The args do not say
    // which of the two was raised, so a handler that must tell them apart needs state of its own.
    // Both pointers are lent for the call.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

class ICoreWebView2NewWindowRequestedEventArgs : public IUnknown {
  public:
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) = 0;
    // Setter before getter, here and for Handled, whereas the other interfaces list the getter
    // first. This is the runtime's order; swapping the pairs for uniformity would make a get call
    // run a put.
    virtual HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** value) = 0;
    // TRUE without a put_NewWindow means that no window opens. If neither is set, the runtime
    // opens a popup window of its own.
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE slot_9() = 0;   // GetDeferral
    virtual HRESULT STDMETHODCALLTYPE slot_10() = 0;  // get_WindowFeatures
};

class ICoreWebView2NewWindowRequestedEventHandler : public IUnknown {
  public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

// Holds an event open after its handler returned, until Complete.
class ICoreWebView2Deferral : public IUnknown {
  public:
    // Ends the wait: the runtime then acts on what the args hold, so answers have to be written
    // before this call. A deferral that is never completed leaves its event pending.
    virtual HRESULT STDMETHODCALLTYPE Complete() = 0;
};

// Carries the answer to one download: whether to cancel it, where to save it and whether the
// runtime's own download display appears.
class ICoreWebView2DownloadStartingEventArgs : public IUnknown {
  public:
    virtual HRESULT STDMETHODCALLTYPE slot_3() = 0;  // get_DownloadOperation
    virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* value) = 0;
    // Takes a full path including the file name, not a folder. A file already there would be
    // overwritten, so a caller wanting to keep it has to choose another name first.
    virtual HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) = 0;
    // TRUE hides the runtime's default download display; the download itself still runs unless
    // put_Cancel stops it.
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) = 0;
    // Has to be taken inside Invoke. It lets the handler return at once and answer later, for
    // example after asking the user; the args then need an AddRef until Complete has been called.
    virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
};

class ICoreWebView2DownloadStartingEventHandler : public IUnknown {
  public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2DownloadStartingEventArgs* args) = 0;
};

class ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : public IUnknown {
  public:
    // The id names the added script for a later removal. The text is lent for the call, so it has
    // to be copied if it is to be kept.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, LPCWSTR id) = 0;
};

// Every method has a name of its own, and that matters: the Microsoft compiler groups overloads of
// one name in the vtable, which would break the declared order. The methods run from slot 3 to
// slot 60.
class ICoreWebView2 : public IUnknown {
  public:
    virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) = 0;
    // Needs a full URI with its scheme. It only starts the load, and the program's own call raises
    // NavigationStarting too, so a filter there has to let the program's pages through.
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE slot_6() = 0;  // NavigateToString
    // Covers the top-level document. Register before the first Navigate, or that navigation passes
    // unseen. The web view holds its own reference to handler until it is removed.
    virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(
        ICoreWebView2NavigationStartingEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE slot_9() = 0;   // add_ContentLoading
    virtual HRESULT STDMETHODCALLTYPE slot_10() = 0;  // remove_ContentLoading
    virtual HRESULT STDMETHODCALLTYPE slot_11() = 0;  // add_SourceChanged
    virtual HRESULT STDMETHODCALLTYPE slot_12() = 0;  // remove_SourceChanged
    virtual HRESULT STDMETHODCALLTYPE slot_13() = 0;  // add_HistoryChanged
    virtual HRESULT STDMETHODCALLTYPE slot_14() = 0;  // remove_HistoryChanged
    virtual HRESULT STDMETHODCALLTYPE slot_15() = 0;  // add_NavigationCompleted
    virtual HRESULT STDMETHODCALLTYPE slot_16() = 0;  // remove_NavigationCompleted
    // Covers frames inside the page, which the top-level event does not report. A rule about
    // allowed addresses has to be registered with both events.
    virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
        ICoreWebView2NavigationStartingEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    remove_FrameNavigationStarting(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE slot_19() = 0;  // add_FrameNavigationCompleted
    virtual HRESULT STDMETHODCALLTYPE slot_20() = 0;  // remove_FrameNavigationCompleted
    virtual HRESULT STDMETHODCALLTYPE slot_21() = 0;  // add_ScriptDialogOpening
    virtual HRESULT STDMETHODCALLTYPE slot_22() = 0;  // remove_ScriptDialogOpening
    virtual HRESULT STDMETHODCALLTYPE slot_23() = 0;  // add_PermissionRequested
    virtual HRESULT STDMETHODCALLTYPE slot_24() = 0;  // remove_PermissionRequested
    virtual HRESULT STDMETHODCALLTYPE slot_25() = 0;  // add_ProcessFailed
    virtual HRESULT STDMETHODCALLTYPE slot_26() = 0;  // remove_ProcessFailed
    // The script runs in new documents before their own scripts, frames included. Registration is
    // asynchronous, so a Navigate issued before handler is called may load a page without it.
    virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE slot_28() = 0;  // RemoveScriptToExecuteOnDocumentCreated
    virtual HRESULT STDMETHODCALLTYPE slot_29() = 0;  // ExecuteScript
    virtual HRESULT STDMETHODCALLTYPE slot_30() = 0;  // CapturePreview
    virtual HRESULT STDMETHODCALLTYPE slot_31() = 0;  // Reload
    virtual HRESULT STDMETHODCALLTYPE slot_32() = 0;  // PostWebMessageAsJson
    virtual HRESULT STDMETHODCALLTYPE slot_33() = 0;  // PostWebMessageAsString
    virtual HRESULT STDMETHODCALLTYPE slot_34() = 0;  // add_WebMessageReceived
    virtual HRESULT STDMETHODCALLTYPE slot_35() = 0;  // remove_WebMessageReceived
    virtual HRESULT STDMETHODCALLTYPE slot_36() = 0;  // CallDevToolsProtocolMethod
    virtual HRESULT STDMETHODCALLTYPE slot_37() = 0;  // get_BrowserProcessId
    virtual HRESULT STDMETHODCALLTYPE slot_38() = 0;  // get_CanGoBack
    virtual HRESULT STDMETHODCALLTYPE slot_39() = 0;  // get_CanGoForward
    virtual HRESULT STDMETHODCALLTYPE slot_40() = 0;  // GoBack
    virtual HRESULT STDMETHODCALLTYPE slot_41() = 0;  // GoForward
    virtual HRESULT STDMETHODCALLTYPE slot_42() = 0;  // GetDevToolsProtocolEventReceiver
    virtual HRESULT STDMETHODCALLTYPE slot_43() = 0;  // Stop
    // Raised when the page asks for another window, for example through window.open or a link with
    // a _blank target.
    virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(
        ICoreWebView2NewWindowRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE slot_46() = 0;  // add_DocumentTitleChanged
    virtual HRESULT STDMETHODCALLTYPE slot_47() = 0;  // remove_DocumentTitleChanged
    virtual HRESULT STDMETHODCALLTYPE slot_48() = 0;  // get_DocumentTitle
    virtual HRESULT STDMETHODCALLTYPE slot_49() = 0;  // AddHostObjectToScript
    virtual HRESULT STDMETHODCALLTYPE slot_50() = 0;  // RemoveHostObjectFromScript
    virtual HRESULT STDMETHODCALLTYPE slot_51() = 0;  // OpenDevToolsWindow
    virtual HRESULT STDMETHODCALLTYPE slot_52() = 0;  // add_ContainsFullScreenElementChanged
    virtual HRESULT STDMETHODCALLTYPE slot_53() = 0;  // remove_ContainsFullScreenElementChanged
    virtual HRESULT STDMETHODCALLTYPE slot_54() = 0;  // get_ContainsFullScreenElement
    virtual HRESULT STDMETHODCALLTYPE slot_55() = 0;  // add_WebResourceRequested
    virtual HRESULT STDMETHODCALLTYPE slot_56() = 0;  // remove_WebResourceRequested
    virtual HRESULT STDMETHODCALLTYPE slot_57() = 0;  // AddWebResourceRequestedFilter
    virtual HRESULT STDMETHODCALLTYPE slot_58() = 0;  // RemoveWebResourceRequestedFilter
    virtual HRESULT STDMETHODCALLTYPE slot_59() = 0;  // add_WindowCloseRequested
    virtual HRESULT STDMETHODCALLTYPE slot_60() = 0;  // remove_WindowCloseRequested
};

// Versions 2 and 3 only add slots; version 4 brings the download-starting event.
class ICoreWebView2_4 : public ICoreWebView2 {
  public:
    // Counting goes on from the base class, whose last slot is 60. The names have to stay distinct
    // from the inherited ones: a second slot_60 would override the base method instead of adding
    // an entry, and the methods after it would each move up by one.
    virtual HRESULT STDMETHODCALLTYPE slot_61() = 0;  // add_WebResourceResponseReceived
    virtual HRESULT STDMETHODCALLTYPE slot_62() = 0;  // remove_WebResourceResponseReceived
    virtual HRESULT STDMETHODCALLTYPE slot_63() = 0;  // NavigateWithWebResourceRequest
    virtual HRESULT STDMETHODCALLTYPE slot_64() = 0;  // add_DOMContentLoaded
    virtual HRESULT STDMETHODCALLTYPE slot_65() = 0;  // remove_DOMContentLoaded
    virtual HRESULT STDMETHODCALLTYPE slot_66() = 0;  // get_CookieManager
    virtual HRESULT STDMETHODCALLTYPE slot_67() = 0;  // get_Environment
    virtual HRESULT STDMETHODCALLTYPE slot_68() = 0;  // TrySuspend
    virtual HRESULT STDMETHODCALLTYPE slot_69() = 0;  // Resume
    virtual HRESULT STDMETHODCALLTYPE slot_70() = 0;  // get_IsSuspended
    virtual HRESULT STDMETHODCALLTYPE slot_71() = 0;  // SetVirtualHostNameToFolderMapping
    virtual HRESULT STDMETHODCALLTYPE slot_72() = 0;  // ClearVirtualHostNameToFolderMapping
    virtual HRESULT STDMETHODCALLTYPE slot_73() = 0;  // add_FrameCreated
    virtual HRESULT STDMETHODCALLTYPE slot_74() = 0;  // remove_FrameCreated
    // Slot 75, after the fourteen placeholders 61 to 74. Ask for this interface with
    // QueryInterface and iid_web_view_4; an older runtime answers with an error, and downloads
    // then cannot be intercepted this way.
    virtual HRESULT STDMETHODCALLTYPE add_DownloadStarting(
        ICoreWebView2DownloadStartingEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken token) = 0;
};

// The loader's entry point (WebView2Loader.dll).
using CreateEnvironmentWithOptions = HRESULT(STDAPICALLTYPE*)(
    LPCWSTR browser_folder, LPCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace kestrane::platform::webview2
