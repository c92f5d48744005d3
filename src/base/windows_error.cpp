#include "base/windows_error.hpp"

#include <cerrno>

namespace kestrane::base {

// The C runtime's own mapping (as its functions set errno), written out so that every compiler
// and runtime gives the same errno for the same failure.
int errno_of_windows_error(unsigned long error) {
    switch (error) {
        case 2:    // ERROR_FILE_NOT_FOUND
        case 3:    // ERROR_PATH_NOT_FOUND
        case 15:   // ERROR_INVALID_DRIVE
        case 18:   // ERROR_NO_MORE_FILES
        case 53:   // ERROR_BAD_NETPATH
        case 67:   // ERROR_BAD_NET_NAME
        case 123:  // ERROR_INVALID_NAME
        case 161:  // ERROR_BAD_PATHNAME
        case 206:  // ERROR_FILENAME_EXCED_RANGE
            return ENOENT;
        case 4:  // ERROR_TOO_MANY_OPEN_FILES
            return EMFILE;
        case 5:    // ERROR_ACCESS_DENIED
        case 16:   // ERROR_CURRENT_DIRECTORY
        case 19:   // ERROR_WRITE_PROTECT
        case 32:   // ERROR_SHARING_VIOLATION
        case 33:   // ERROR_LOCK_VIOLATION
        case 65:   // ERROR_NETWORK_ACCESS_DENIED
        case 82:   // ERROR_CANNOT_MAKE
        case 108:  // ERROR_DRIVE_LOCKED
        case 158:  // ERROR_NOT_LOCKED
        case 167:  // ERROR_LOCK_FAILED
            return EACCES;
        case 6:    // ERROR_INVALID_HANDLE
        case 114:  // ERROR_INVALID_TARGET_HANDLE
            return EBADF;
        case 8:     // ERROR_NOT_ENOUGH_MEMORY
        case 14:    // ERROR_OUTOFMEMORY
        case 1816:  // ERROR_NOT_ENOUGH_QUOTA
            return ENOMEM;
        case 17:  // ERROR_NOT_SAME_DEVICE
            return EXDEV;
        case 39:   // ERROR_HANDLE_DISK_FULL
        case 112:  // ERROR_DISK_FULL
            return ENOSPC;
        case 80:   // ERROR_FILE_EXISTS
        case 183:  // ERROR_ALREADY_EXISTS
            return EEXIST;
        case 87:  // ERROR_INVALID_PARAMETER
            return EINVAL;
        case 109:  // ERROR_BROKEN_PIPE
        case 232:  // ERROR_NO_DATA
            return EPIPE;
        case 145:  // ERROR_DIR_NOT_EMPTY
            return ENOTEMPTY;
        case 267:  // ERROR_DIRECTORY
            return ENOTDIR;
        default:
            return EIO;
    }
}

}  // namespace kestrane::base
