// The single-instance probe's GET on WinHTTP: no proxy, no redirect, one time limit for all.
#include <windows.h>

#include <winhttp.h>

#include <memory>

#include "base/utf16.hpp"
#include "http/local_get.hpp"
#include "http/url_parts.hpp"

namespace kestrane::http {

namespace {

// unique_ptr skips the closer for a null handle, so the early returns below need no cleanup of
// their own.
struct InternetCloser {
    void operator()(HINTERNET handle) const noexcept { ::WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

}  // namespace

std::optional<LocalAnswer> local_get(const std::string& url, std::chrono::milliseconds time_limit,
                                     std::size_t body_limit) {
    const auto parts = detail::split_url(url);
    // Only plain http is taken: the request below is opened without the secure flag, so a secure
    // URL gives nothing before a session exists.
    if (!parts || parts->secure) return std::nullopt;
    Internet session(::WinHttpOpen(L"Kestrane-desktop", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                   WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return std::nullopt;
    // The limit is the request's: the first session of a process also starts WinHTTP itself,
    // which on a busy machine alone took longer than a ping's 300 ms.
    const auto deadline = std::chrono::steady_clock::now() + time_limit;
    // WinHTTP takes each timeout as an int of milliseconds, so a larger count is clamped rather
    // than wrapped. Resolving, connecting, sending and receiving each get the whole limit; the sum
    // is what the deadline is for.
    const int limit = static_cast<int>(std::min<long long>(time_limit.count(), 0x7fffffff));
    ::WinHttpSetTimeouts(session.get(), limit, limit, limit, limit);
    Internet connection(
        ::WinHttpConnect(session.get(), base::to_wide(parts->host).c_str(), parts->port, 0));
    if (!connection) return std::nullopt;
    Internet request(::WinHttpOpenRequest(connection.get(), L"GET",
                                          base::to_wide(parts->path_and_query).c_str(), nullptr,
                                          WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
    if (!request) return std::nullopt;
    // Set before sending, so that a 302 comes back as the answer's own status instead of being
    // followed.
    DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
    ::WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
    if (!::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                              WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !::WinHttpReceiveResponse(request.get(), nullptr)) {
        return std::nullopt;
    }
    LocalAnswer answer;
    // The number flag has the status written as a DWORD, not as text.
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                               WINHTTP_NO_HEADER_INDEX)) {
        return std::nullopt;
    }
    answer.status = static_cast<long>(status);
    char buffer[4096];
    for (;;) {
        // The receive timeout starts anew with each read. With a limit of 300 ms, pieces arriving
        // at 200 and 400 ms would each pass it; this check ends the loop after the second.
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        DWORD got = 0;
        if (!::WinHttpReadData(request.get(), buffer, sizeof buffer, &got)) return std::nullopt;
        // Zero bytes mark the end of the body, so an empty body is still an answer.
        if (got == 0) return answer;
        // Tested before appending: exactly body_limit bytes pass, one more fails the whole
        // request.
        if (answer.body.size() + got > body_limit) return std::nullopt;
        answer.body.append(buffer, got);
    }
}

}  // namespace kestrane::http
