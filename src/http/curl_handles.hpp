#pragma once
// Owning handles for libcurl's C objects; only src/http uses them.
#include <memory>

#include <curl/curl.h>

namespace kestrane::http::curl {

// Initialises libcurl once for the process, with allocation functions that wipe every block
// before freeing it (libcurl holds copies of the key); every user of libcurl calls this first.
[[nodiscard]] CURLcode global_init();

// CURLOPT_OPENSOCKETFUNCTION for every handle: connections are opened here rather than by curl
// so that they are close-on-exec from the start, and so that a request's ConnectRule (the
// callback data, may be null) can refuse the address its name resolved to.
curl_socket_t open_socket(void* rule, curlsocktype purpose, curl_sockaddr* address);

template <typename T, auto Release>
struct Releaser {
    void operator()(T* handle) const noexcept { Release(handle); }
};

using Easy = std::unique_ptr<CURL, Releaser<CURL, curl_easy_cleanup>>;
using Share = std::unique_ptr<CURLSH, Releaser<CURLSH, curl_share_cleanup>>;
using Slist = std::unique_ptr<curl_slist, Releaser<curl_slist, curl_slist_free_all>>;
using Url = std::unique_ptr<CURLU, Releaser<CURLU, curl_url_cleanup>>;

struct CurlFree {
    void operator()(char* text) const noexcept { curl_free(text); }
};
using Text = std::unique_ptr<char, CurlFree>;

// Appends one line to a header list; false when curl could not allocate it.
[[nodiscard]] inline bool append(Slist& list, const char* line) {
    curl_slist* grown = curl_slist_append(list.get(), line);
    if (grown == nullptr) return false;
    (void)list.release();
    list.reset(grown);
    return true;
}

}  // namespace kestrane::http::curl
