/*
 * Performs one blocking HTTP GET with libcurl, gathering the body in a bounded Sink, and turns any
 * transfer failure into an empty result.
 */
#include "http/local_get.hpp"

#include "http/curl_handles.hpp"

namespace kestrane::http {

namespace {

struct Sink {
    std::string body;
    std::size_t limit = 0;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    std::size_t bytes = size * count;
    // Returning fewer bytes than were offered makes curl fail the transfer. With a limit of 4096
    // and 4000 bytes held, 96 more fit, but 200 end it and local_get() returns nothing.
    if (sink->body.size() + bytes > sink->limit) return 0;  // stops the transfer
    sink->body.append(data, bytes);
    return bytes;
}

}  // namespace

std::optional<LocalAnswer> local_get(const std::string& url, std::chrono::milliseconds time_limit,
                                     std::size_t body_limit) {
    if (curl::global_init() != CURLE_OK) return std::nullopt;

    curl::Easy curl(curl_easy_init());
    if (!curl) return std::nullopt;
    Sink sink{.body = {}, .limit = body_limit};
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, curl::open_socket);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, nullptr);
    curl_easy_setopt(handle, CURLOPT_PROXY,
                     "");  // never through a proxy, whatever the environment says
    // Keeps curl from using signals for its timeouts, which would be unsuitable in a process with
    // several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(time_limit.count()));
    // A redirect is returned as the answer, with its 3xx status.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    // Concerns the transfer only: a 404 or 500 still counts as an answer, and the caller must look
    // at status.
    if (curl_easy_perform(handle) != CURLE_OK) return std::nullopt;

    LocalAnswer answer;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
    answer.body = std::move(sink.body);
    return answer;
}

}  // namespace kestrane::http
