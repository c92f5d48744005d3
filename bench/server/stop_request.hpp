#pragma once
// How the headless server is told to stop: SIGINT or SIGTERM on Linux, Ctrl+C, Ctrl+Break or the
// console closing on Windows.

// Before any thread starts, so that none of them takes the request instead.
void hold_stop_requests();

// Returns once a stop request came.
void wait_for_stop_request();
