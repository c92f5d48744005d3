/*
 * The system runs the console handler on a thread of its own, and a manual-reset event, created
 * before the handler is registered, passes the request to the waiting thread.
 */
#include <windows.h>

#include "stop_request.hpp"

namespace {

HANDLE stop_event = nullptr;

BOOL WINAPI on_console_event(DWORD) {
    ::SetEvent(stop_event);
    return TRUE;
}

}  // namespace

void hold_stop_requests() {
    stop_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

void wait_for_stop_request() {
    ::WaitForSingleObject(stop_event, INFINITE);
}
