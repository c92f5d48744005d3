#pragma once
// recv, sendmsg and pread as bare system calls, without the C library's cancellation
// bookkeeping around each one: no thread of this program is ever cancelled, and these three run
// for every answer the server sends. Under the sanitizers the library's own functions stay, so
// that their interceptors see every transfer.
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KESTRANE_LIBRARY_IO 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define KESTRANE_LIBRARY_IO 1
#endif
#endif

namespace kestrane::base::plain_io {

#if defined(KESTRANE_LIBRARY_IO)
inline ssize_t recv(int fd, void* data, std::size_t size) {
    return ::recv(fd, data, size, 0);
}
inline ssize_t sendmsg(int fd, const msghdr* message, int flags) {
    return ::sendmsg(fd, message, flags);
}
inline ssize_t pread(int fd, void* data, std::size_t size, off_t offset) {
    return ::pread(fd, data, size, offset);
}
#else
inline ssize_t recv(int fd, void* data, std::size_t size) {
    return ::syscall(SYS_recvfrom, fd, data, size, 0, nullptr, nullptr);
}
inline ssize_t sendmsg(int fd, const msghdr* message, int flags) {
    return ::syscall(SYS_sendmsg, fd, message, flags);
}
inline ssize_t pread(int fd, void* data, std::size_t size, off_t offset) {
    return ::syscall(SYS_pread64, fd, data, size, offset);
}
#endif

}  // namespace kestrane::base::plain_io
