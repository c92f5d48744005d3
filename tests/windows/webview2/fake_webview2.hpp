#pragma once
// The test loader's controls, exported by the DLL the tests put beside their program as
// WebView2Loader.dll. Plain C so that nothing of either side's runtime crosses. Every call may
// come from any thread: it is carried out on the thread that made the web view.
#include <windows.h>

extern "C" {

// What the host asked of the loader, one "name=value" line each, in the order asked: the user
// data folder, the browser arguments, the settings, the scripts, the navigations, the bounds.
// Returns the length; copies as much as fits (NUL-terminated).
__declspec(dllexport) int fake_webview2_record(wchar_t* out, int size);

// True once the host has installed its handlers.
__declspec(dllexport) int fake_webview2_ready();

// Raise an event into the host's handler and report what the handler did.
// Navigation (frame: a frame's navigation): 1 when cancelled.
__declspec(dllexport) int fake_webview2_navigation_starting(const wchar_t* uri, int frame);
// New window: 1 when marked handled (no window opens).
__declspec(dllexport) int fake_webview2_new_window_requested(const wchar_t* uri);
// Download: bit 1 cancelled, bit 2 handled; the result file path is copied to result.
__declspec(dllexport) int fake_webview2_download_starting(const wchar_t* proposed, wchar_t* result,
                                                          int size);
}
