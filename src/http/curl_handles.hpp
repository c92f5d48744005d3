#pragma once
// Owning handles for libcurl's C objects; only src/http uses them.
#include <curl/curl.h>

#include "base/handle.hpp"

namespace kestrane::http::curl {

// Initialises libcurl once for the process, with allocation functions that wipe every block
// before freeing it (libcurl holds copies of the key); every user of libcurl calls this first.
[[nodiscard]] CURLcode global_init();

// CURLOPT_OPENSOCKETFUNCTION for every handle: connections are opened here rather than by curl
// so that they are close-on-exec from the start, and so that a request's ConnectRule (the
// callback data, may be null) can refuse the address its name resolved to.
curl_socket_t open_socket(void* rule, curlsocktype purpose, curl_sockaddr* address);

using Easy = base::Handle<CURL, curl_easy_cleanup>;
using Share = base::Handle<CURLSH, curl_share_cleanup>;
using Slist = base::Handle<curl_slist, curl_slist_free_all>;
using Url = base::Handle<CURLU, curl_url_cleanup>;
using Text = base::Handle<char, curl_free>;

// Appends one line to a header list; false when curl could not allocate it.
[[nodiscard]] inline bool append(Slist& list, const char* line) {
    curl_slist* grown = curl_slist_append(list.get(), line);
    if (grown == nullptr) return false;
    (void)list.release();
    list.reset(grown);
    return true;
}

}  // namespace kestrane::http::curl
