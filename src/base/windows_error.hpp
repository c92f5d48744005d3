#pragma once
// Win32 error codes where Kestrane speaks errno: the base primitives report errno values on every
// platform, so one text ("Permission denied (os error 13)") describes one failure everywhere.
namespace kestrane::base {

// The errno value of a GetLastError code for a file or pipe; EIO where none fits.
[[nodiscard]] int errno_of_windows_error(unsigned long error);

}  // namespace kestrane::base
