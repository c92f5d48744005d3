/*
 * Sends HTTP requests through libcurl and hands the answer to the caller's handlers as it arrives.
 * An agent holds a curl share handle, so connections, DNS results and TLS sessions carry over
 * between its requests, with a mutex for each kind of data. Each send builds its own easy handle
 * and a Transfer on the stack; curl's callbacks reach that Transfer by pointer, fill in the head,
 * pass the body on and watch for silence. A callback that stops the exchange at a handler's wish
 * records it there, since curl itself reports only a failure. The URL functions at the end need no
 * agent.
 */
#include "http/client.hpp"

#include <malloc.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/ascii.hpp"
#include "base/header_rules.hpp"
#include "http/curl_handles.hpp"

namespace kestrane::http {

namespace {

// Large reads: a fast service's answer then takes few reads and few writes to the page.
constexpr long piece_size = 131072;
constexpr const char* user_agent = "Kestrane-desktop";

std::once_flag global_init_once;
// Kept so that later callers, for whom call_once does nothing, still learn how the first
// initialisation went.
CURLcode global_init_result = CURLE_OK;

// libcurl copies the key into buffers of its own (the header list, the request it writes);
// with these it wipes each block before the heap gets it back.
void wiping_free(void* block) {
    if (block == nullptr) return;
    // The usable size can exceed the size asked for, so the slack at the end is wiped as well.
    // This works only on blocks from this malloc, which is why all five functions given to curl
    // share one heap.
    explicit_bzero(block, malloc_usable_size(block));
    std::free(block);
}

// Always moves to a new block: std::realloc could move the data itself and free the old copy
// unwiped.
void* wiping_realloc(void* block, size_t size) {
    if (block == nullptr) return std::malloc(size);
    // A size of 0 still allocates one byte, so null means failure and nothing else. On failure the
    // old block stays intact and owned by the caller, as realloc promises.
    void* grown = std::malloc(size == 0 ? 1 : size);
    if (grown == nullptr) return nullptr;
    // The smaller size bounds the copy: shrinking must not write past the new block, growing must
    // not read past the old one.
    std::memcpy(grown, block, std::min(size, malloc_usable_size(block)));
    wiping_free(block);
    return grown;
}

char* copy_text(const char* text) {
    // The extra byte carries the terminating NUL along.
    const size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(size));
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}

// One mutex for each kind of data the share handle guards.
struct ShareLocks {
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

// The access kind is ignored, so readers exclude each other too. The mutexes are not recursive:
// curl must release a kind of data before the same thread locks it again.
void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<ShareLocks*>(user)->locks[static_cast<std::size_t>(data)].lock();
}

void unlock_share(CURL*, curl_lock_data data, void* user) {
    static_cast<ShareLocks*>(user)->locks[static_cast<std::size_t>(data)].unlock();
}

// A header curl would send as given, so no value can end the line early and add headers of
// its own.
bool is_sendable(const Header& header) {
    return base::is_header_name(header.name) && base::is_header_value(header.value);
}

// Strips line ends only at the back, where a header line carries its CR and LF; a line of nothing
// but white space comes out empty.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// State of one exchange, reached from curl's callbacks.
struct Transfer {
    CURL* easy = nullptr;
    // Borrowed from the caller of send, which must keep the handlers alive until send returns.
    const ResponseHandlers* handlers = nullptr;
    std::chrono::steady_clock::duration read_timeout{};
    ResponseHead head;
    bool head_delivered = false;
    // Set only when a handler declines to go on; a timeout leaves it false, so send can tell the
    // two apart.
    bool stopped = false;
    // Bytes from the service, or the upload moving on, count as activity.
    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
    curl_off_t uploaded = 0;

    // Gives the head to the caller and returns whether to continue. The flag is set before the
    // handler runs, and every caller checks it first, so the head goes out once.
    bool deliver_head() {
        head_delivered = true;
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        head.status = static_cast<unsigned>(status);
        if (handlers->on_head && !handlers->on_head(head)) stopped = true;
        return !stopped;
    }
};

// Called by curl for each header line. Returning anything other than the length makes curl end the
// transfer, which is how a refusal from on_head gets through.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    transfer.last_activity = std::chrono::steady_clock::now();
    if (transfer.head_delivered) return length;  // trailers
    std::string_view line(data, length);
    if (line.empty()) return length;

    if (line.starts_with("HTTP/")) {
        transfer.head.headers.clear();  // a new head: an interim 1xx answer came before it
        return length;
    }
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
        // An interim answer is not shown to the caller: its blank line is passed over, and the
        // next status line clears the headers gathered so far.
        if (status >= 100 && status < 200) return length;  // another head follows
        return transfer.deliver_head() ? length : 0;
    }
    // A line that starts with white space continues the previous value: "one" followed by a line
    // of tab and "two" becomes "one two".
    if ((line.front() == ' ' || line.front() == '\t') && !transfer.head.headers.empty()) {
        auto& value = transfer.head.headers.back().value;
        value += ' ';
        value += trim(line);
        return length;
    }
    // Splits at the first colon, so a value may hold more of them: "Name: a:b" gives "Name" and
    // "a:b". A line without a colon is dropped.
    if (auto colon = line.find(':'); colon != std::string_view::npos) {
        transfer.head.headers.push_back(Header{std::string(trim(line.substr(0, colon))),
                                               std::string(trim(line.substr(colon + 1)))});
    }
    return length;
}

size_t on_body_bytes(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    transfer.last_activity = std::chrono::steady_clock::now();
    // The head goes out before any body byte, even if no blank line has delivered it yet.
    if (!transfer.head_delivered && !transfer.deliver_head()) return 0;
    std::string_view rest(data, length);
    while (!rest.empty()) {
        // Caps what on_body gets at once: 300000 bytes would go out as 131072, 131072 and 37856.
        auto piece = rest.substr(0, static_cast<size_t>(piece_size));
        rest.remove_prefix(piece.size());
        if (transfer.handlers->on_body && !transfer.handlers->on_body(piece)) {
            transfer.stopped = true;
            return 0;
        }
    }
    return length;
}

// curl calls this about once a second while it waits; a non-zero answer ends the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    // Measures silence, not total time: a slow answer may run on as long as bytes keep coming.
    // Ending here leaves stopped false, so send reports no_response before the head and
    // body_failed after it.
    auto& transfer = *static_cast<Transfer*>(user);
    const auto now = std::chrono::steady_clock::now();
    if (uploaded != transfer.uploaded) {
        transfer.uploaded = uploaded;
        transfer.last_activity = now;
    }
    return now - transfer.last_activity > transfer.read_timeout ? 1 : 0;
}

// Copies one part out of the parsed URL and lets the owner free curl's own text; nothing when the
// part is absent.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return std::nullopt;
    curl::Text owned(text);
    return std::string(owned.get());
}

// Returns an empty handle when the text does not parse. With no flags set, curl also rejects a URL
// without a scheme or with a scheme it does not support.
curl::Url parse_url(std::string_view text) {
    curl::Url url(curl_url());
    if (!url) return url;
    if (curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) {
        url.reset();
    }
    return url;
}

}  // namespace

// Runs for each address curl is about to try, after the name is resolved, so the rule judges the
// real address and not the host name. Without a rule every address is allowed.
curl_socket_t curl::open_socket(void* rule, curlsocktype, curl_sockaddr* address) {
    const auto* connect_rule = static_cast<const ConnectRule*>(rule);
    if (connect_rule != nullptr && *connect_rule &&
        !(*connect_rule)(&address->addr, address->addrlen)) {
        return CURL_SOCKET_BAD;
    }
    // SOCK_CLOEXEC keeps the socket out of any program this process starts with exec.
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    return fd < 0 ? CURL_SOCKET_BAD : fd;
}

CURLcode curl::global_init() {
    // Has to run before the first easy or share handle is made, because memory allocated under
    // other functions must not reach wiping_free. Agents get this from create_http_agent.
    std::call_once(global_init_once, [] {
        global_init_result = curl_global_init_mem(CURL_GLOBAL_DEFAULT, std::malloc, wiping_free,
                                                  wiping_realloc, copy_text, std::calloc);
    });
    return global_init_result;
}

struct Agent::Impl {
    AgentOptions options;
    ShareLocks locks;
    // Declared after the locks and so destroyed before them: cleaning up the share can still call
    // the lock functions.
    curl::Share share;
};

Agent::Agent(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Agent::~Agent() = default;

// Blocks the calling thread until the exchange ends, and runs the handlers on that thread. Each
// return before curl_easy_perform is no_response, with nothing sent.
TransferEnd Agent::send(const OutboundRequest& request, const ResponseHandlers& handlers) const {
    if (!std::ranges::all_of(request.headers, is_sendable)) return TransferEnd::no_response;
    if (!base::is_token(request.method)) {
        return TransferEnd::no_response;
    }

    curl::Easy easy(curl_easy_init());
    if (!easy) return TransferEnd::no_response;
    CURL* e = easy.get();

    curl::Slist header_lines;
    bool has_content_type = false;
    for (const auto& header : request.secret_headers) {
        if (!base::is_header_name(header.name) || !base::is_header_value(header.value)) {
            return TransferEnd::no_response;
        }
        base::WipedString line;
        // Room for the longer separator, so the line is built in one block without growing.
        line.reserve(header.name.size() + 2 + header.value.size());
        line.append(header.name).append(header.value.empty() ? ";" : ": ").append(header.value);
        const bool appended = curl::append(header_lines, line.c_str());
        // Wiped before the result is looked at, so the failing path is covered too. The allocator
        // wipes heap blocks only; a short line sits inside the string object itself.
        base::wipe_string(line);
        if (!appended) return TransferEnd::no_response;
    }
    for (const auto& header : request.headers) {
        // "name;" is curl's way to send a header with an empty value.
        std::string line =
            header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        if (!curl::append(header_lines, line.c_str())) return TransferEnd::no_response;
        if (base::equals_ignoring_case(header.name, "content-type")) has_content_type = true;
    }
    // curl would otherwise add a form content type to bodies and "Expect: 100-continue" to
    // large ones; the service gets only what the caller asked for.
    if (!has_content_type && !curl::append(header_lines, "Content-Type:")) {
        return TransferEnd::no_response;
    }
    if (!curl::append(header_lines, "Expect:")) return TransferEnd::no_response;

    // Must outlive curl_easy_perform, as the callbacks hold its address. The silence clock starts
    // here, so time spent connecting counts against read_timeout as well.
    Transfer transfer;
    transfer.easy = e;
    transfer.handlers = &handlers;
    transfer.read_timeout = impl_->options.read_timeout;

    curl::Slist resolve_lines;
    for (const auto& entry : impl_->options.resolve) {
        if (!curl::append(resolve_lines, entry.c_str())) return TransferEnd::no_response;
    }
    // Entries in curl's own "host:port:address" form, which answer a lookup without asking DNS.
    if (resolve_lines) curl_easy_setopt(e, CURLOPT_RESOLVE, resolve_lines.get());

    curl_easy_setopt(e, CURLOPT_SHARE, impl_->share.get());
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, curl::open_socket);
    // Points into the request, which therefore has to stay in place until the transfer ends.
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &request.may_connect);
    // A pooled connection was opened under another request's rule.
    if (request.may_connect) curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    // The pool is shared by every relay thread; curl's default keeps only a handful.
    curl_easy_setopt(e, CURLOPT_MAXCONNECTS, 64L);
    // Keeps curl from using signals for timeouts, which would act on the whole process while other
    // threads run transfers.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // An empty string turns proxies off, including those named in the environment; with a proxy,
    // the connect rule would see the proxy's address instead of the service's.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    // A redirect reaches the caller as an ordinary answer with its 3xx status; following it is the
    // caller's decision.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, user_agent);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_lines.get());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT,
                     static_cast<long>(impl_->options.connect_timeout.count()));
    // No limit on the whole exchange; on_progress ends a silent one instead.
    curl_easy_setopt(e, CURLOPT_TIMEOUT, 0L);
    // Progress calls are off by default, and without them read_timeout would have no effect.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 asks that the certificate match the host name, on top of the chain check above.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, piece_size);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header_line);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body_bytes);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);

    // A body given with HEAD is not sent, since this branch comes first.
    if (request.method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (request.body) {
        // Used for every method with a body. curl does not copy the bytes, so the request's body
        // must stay unchanged until the transfer ends.
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        // A null POSTFIELDS would make curl read the body from a callback instead.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body->empty() ? "" : request.body->data());
        // The explicit size lets the body hold NUL bytes; curl would otherwise measure it with
        // strlen.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body->size()));
        // Replaces only the method word: a PUT with a body is still sent the way a POST is.
        if (request.method != "POST")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        if (request.method != "GET")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    const CURLcode result = curl_easy_perform(e);
    // Checked before the result, because a stop by a handler also makes curl return an error.
    if (transfer.stopped) return TransferEnd::stopped;
    if (!transfer.head_delivered) {
        // A head without a body: nothing called back since the blank line.
        if (result != CURLE_OK) return TransferEnd::no_response;
        if (!transfer.deliver_head()) return TransferEnd::stopped;
    }
    // The head has been delivered by now, so an error here means the body was cut short.
    return result == CURLE_OK ? TransferEnd::complete : TransferEnd::body_failed;
}

base::Result<std::shared_ptr<Agent>> create_http_agent() {
    return create_http_agent(AgentOptions{});
}

base::Result<std::shared_ptr<Agent>> create_http_agent(const AgentOptions& options) {
    if (const CURLcode init = curl::global_init(); init != CURLE_OK) {
        return base::fail(base::ErrorCode::unavailable,
                          std::string("curl_global_init: ") + curl_easy_strerror(init));
    }

    auto impl = std::make_unique<Agent::Impl>();
    impl->options = options;
    impl->share.reset(curl_share_init());
    if (!impl->share) return base::fail(base::ErrorCode::unavailable, "curl_share_init failed");
    CURLSH* share = impl->share.get();
    // The chain stops at the first failure, and the lock functions are in place before any data is
    // shared. The address of the locks stays good because only the pointer to the Impl moves into
    // the agent.
    bool ok = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock_share) == CURLSHE_OK &&
              curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock_share) == CURLSHE_OK &&
              curl_share_setopt(share, CURLSHOPT_USERDATA, &impl->locks) == CURLSHE_OK &&
              curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
              curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
              curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    if (!ok) return base::fail(base::ErrorCode::unavailable, "curl_share_setopt failed");
    return std::make_shared<Agent>(std::move(impl));
}

// Gives origins a form that compares by plain equality: scheme and host in lower case, and the
// port filled in when the URL leaves it out, such as 443 for https.
std::optional<UrlOrigin> url_origin(std::string_view url) {
    auto parsed = parse_url(url);
    if (!parsed) return std::nullopt;
    auto scheme = url_part(parsed.get(), CURLUPART_SCHEME);
    auto host = url_part(parsed.get(), CURLUPART_HOST);
    auto port = url_part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    return UrlOrigin{base::to_ascii_lower(*scheme), base::to_ascii_lower(*host), std::move(*port)};
}

// Returns the host without the lower-casing that url_origin applies, so a comparison has to allow
// for case.
std::optional<std::string> url_host(std::string_view url) {
    auto parsed = parse_url(url);
    if (!parsed) return std::nullopt;
    return url_part(parsed.get(), CURLUPART_HOST);
}

std::optional<std::string> resolve_url(std::string_view base, std::string_view reference) {
    auto parsed = parse_url(base);
    if (!parsed) return std::nullopt;
    // Setting a URL on a handle that already holds one resolves it against that one: "y" against
    // the path "/v1/x" gives "/v1/y". An absolute reference replaces the base entirely.
    if (curl_url_set(parsed.get(), CURLUPART_URL, std::string(reference).c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    // The scheme is read after resolving, since the reference may have brought its own; only http
    // and https come through.
    auto scheme = url_part(parsed.get(), CURLUPART_SCHEME);
    if (!scheme ||
        (base::to_ascii_lower(*scheme) != "http" && base::to_ascii_lower(*scheme) != "https"))
        return std::nullopt;
    return url_part(parsed.get(), CURLUPART_URL);
}

}  // namespace kestrane::http
