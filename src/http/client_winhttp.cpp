// The outbound client on WinHTTP, with the libcurl client's contract: no proxy, no redirects
// followed (the caller sees each one), the system's trust store for TLS, a time-out on each read
// rather than on the whole exchange, and the body handed on in pieces of at most 16 KiB from one
// buffer. WinHTTP resolves and connects by itself, so the connect rule is asked twice: for every
// address the name stands for before the request starts, and for the address connected to when
// WinHTTP reports it, which closes the request if refused (the first ask is the one that keeps
// the key from a refused address: Wine sends the request even when it is closed there).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/ascii.hpp"
#include "base/header_rules.hpp"
#include "base/utf16.hpp"
#include "http/client.hpp"
#include "http/url_parts.hpp"

namespace kestrane::http {

namespace {

constexpr DWORD piece_size = 16384;
constexpr const wchar_t* user_agent = L"Kestrane-desktop";

struct InternetCloser {
    void operator()(HINTERNET handle) const noexcept { ::WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

using WideSecret =
    std::basic_string<wchar_t, std::char_traits<wchar_t>, base::WipingAllocator<wchar_t>>;

// Header bytes as WinHTTP takes them: each byte one wide character, which it sends as that byte.
template <typename Wide>
void append_bytes(Wide& out, std::string_view bytes) {
    for (const char byte : bytes)
        out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(byte)));
}

bool is_sendable(const Header& header) {
    return base::is_header_name(header.name) && base::is_header_value(header.value);
}

Internet open_session(const AgentOptions& options) {
    Internet session(::WinHttpOpen(user_agent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                   WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return session;
    const auto milliseconds = [](std::chrono::seconds time) {
        return static_cast<int>(std::min<long long>(time.count() * 1000, 0x7fffffff));
    };
    // Resolving has no time-out of its own; connecting, sending and each receive have theirs.
    ::WinHttpSetTimeouts(session.get(), 0, milliseconds(options.connect_timeout),
                         milliseconds(options.read_timeout), milliseconds(options.read_timeout));
    return session;
}

// State of one exchange, reached from WinHTTP's status callback.
struct Transfer {
    const ConnectRule* rule = nullptr;
    INTERNET_PORT port = 0;
    bool refused = false;
};

// The exchanges under way, by request handle: the callback's context value is not one to rely on
// (Wine passes another handle's).
std::mutex transfers_mutex;
std::unordered_map<HINTERNET, Transfer*> transfers;  // under transfers_mutex

struct TransferEntry {
    HINTERNET request;
    TransferEntry(HINTERNET handle, Transfer* transfer) : request(handle) {
        std::lock_guard lock(transfers_mutex);
        transfers[handle] = transfer;
    }
    ~TransferEntry() {
        std::lock_guard lock(transfers_mutex);
        transfers.erase(request);
    }
    TransferEntry(const TransferEntry&) = delete;
    TransferEntry& operator=(const TransferEntry&) = delete;
};

void CALLBACK on_status(HINTERNET request, DWORD_PTR, DWORD status, LPVOID information, DWORD) {
    if (status != WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER) return;
    Transfer* transfer = nullptr;
    {
        std::lock_guard lock(transfers_mutex);
        if (auto found = transfers.find(request); found != transfers.end())
            transfer = found->second;
    }
    if (transfer == nullptr) return;
    if (transfer->rule == nullptr || !*transfer->rule) return;
    const std::wstring address(static_cast<const wchar_t*>(information));
    sockaddr_storage storage{};
    std::size_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::InetPtonW(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = ::htons(transfer->port);
        length = sizeof(sockaddr_in);
    } else if (::InetPtonW(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = ::htons(transfer->port);
        length = sizeof(sockaddr_in6);
    }
    if (length != 0 && (*transfer->rule)(reinterpret_cast<const sockaddr*>(&storage), length)) {
        return;
    }
    // A name that resolves differently now than when it was asked.
    transfer->refused = true;
    ::WinHttpCloseHandle(request);
}

bool every_address_allowed(const std::string& host, std::uint16_t port_number,
                           const ConnectRule& rule) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(port_number);
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return false;
    bool allowed = found != nullptr;
    for (const addrinfo* at = found; at != nullptr && allowed; at = at->ai_next) {
        allowed = rule(at->ai_addr, at->ai_addrlen);
    }
    ::freeaddrinfo(found);
    return allowed;
}

HeaderList parse_head(std::wstring_view raw) {
    HeaderList headers;
    const std::string text = base::from_wide(raw);
    std::string_view rest = text;
    bool first = true;
    while (!rest.empty()) {
        const auto end = rest.find("\r\n");
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
        if (first) {
            first = false;  // the status line
            continue;
        }
        const auto colon = line.find(':');
        if (line.empty() || colon == std::string_view::npos) continue;
        auto trim = [](std::string_view part) {
            while (!part.empty() && (part.front() == ' ' || part.front() == '\t'))
                part.remove_prefix(1);
            while (!part.empty() && (part.back() == ' ' || part.back() == '\t'))
                part.remove_suffix(1);
            return std::string(part);
        };
        headers.push_back(Header{trim(line.substr(0, colon)), trim(line.substr(colon + 1))});
    }
    return headers;
}

}  // namespace

struct Agent::Impl {
    AgentOptions options;
    Internet session;  // shared by requests without a connect rule (its connections are pooled)
};

Agent::Agent(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Agent::~Agent() = default;

TransferEnd Agent::send(const OutboundRequest& request, const ResponseHandlers& handlers) const {
    if (!std::ranges::all_of(request.headers, is_sendable)) return TransferEnd::no_response;
    if (!base::is_token(request.method)) return TransferEnd::no_response;
    auto target = detail::split_url(request.url);
    if (!target) return TransferEnd::no_response;

    // A request with a connect rule gets a session of its own: a pooled connection was opened
    // under another request's rule.
    Internet own_session;
    HINTERNET session = impl_->session.get();
    if (request.may_connect) {
        own_session = open_session(impl_->options);
        session = own_session.get();
    }
    if (session == nullptr) return TransferEnd::no_response;

    std::string connect_host = target->connect_host;
    for (const auto& entry : impl_->options.resolve) {
        const std::string prefix = target->connect_host + ":" + std::to_string(target->port) + ":";
        if (entry.starts_with(prefix)) connect_host = entry.substr(prefix.size());
    }
    // Every address the name may stand for is asked before anything is sent; the address
    // connected to is asked again when WinHTTP reports it.
    if (request.may_connect &&
        !every_address_allowed(connect_host, target->port, request.may_connect)) {
        return TransferEnd::no_response;
    }
    Internet connection(
        ::WinHttpConnect(session, base::to_wide(connect_host).c_str(), target->port, 0));
    if (!connection) return TransferEnd::no_response;
    const std::wstring method = base::to_wide(request.method);
    const std::wstring path = base::to_wide(target->path_and_query);
    Internet exchange(::WinHttpOpenRequest(connection.get(), method.c_str(), path.c_str(), nullptr,
                                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                           target->secure ? WINHTTP_FLAG_SECURE : 0));
    if (!exchange) return TransferEnd::no_response;
    HINTERNET e = exchange.get();

    DWORD features =
        WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
    // Nor is the connection of a request with a rule kept for another (Wine pools connections
    // across sessions).
    if (request.may_connect) features |= WINHTTP_DISABLE_KEEP_ALIVE;
    ::WinHttpSetOption(e, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);

    // The head: the secret headers first, then the others; Accept unless given. The copy that
    // holds the key is wiped when it goes.
    WideSecret lines;
    bool has_accept = false;
    for (const auto& header : request.secret_headers) {
        if (!base::is_header_name(header.name) || !base::is_header_value(header.value)) {
            return TransferEnd::no_response;
        }
        append_bytes(lines, header.name);
        lines.append(L": ");
        append_bytes(lines, header.value);
        lines.append(L"\r\n");
    }
    for (const auto& header : request.headers) {
        append_bytes(lines, header.name);
        lines.append(L": ");
        append_bytes(lines, header.value);
        lines.append(L"\r\n");
        if (base::equals_ignoring_case(header.name, "accept")) has_accept = true;
    }
    if (!has_accept) lines.append(L"Accept: */*\r\n");
    // "Host" given by a resolve entry: the name the URL had, not the address connected to.
    if (connect_host != target->connect_host) {
        lines.append(L"Host: ");
        append_bytes(lines, target->authority);
        lines.append(L"\r\n");
    }
    const BOOL added =
        ::WinHttpAddRequestHeaders(e, lines.c_str(), static_cast<DWORD>(lines.size()),
                                   WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
    base::wipe_string(lines);
    if (!added) return TransferEnd::no_response;

    Transfer transfer{&request.may_connect, target->port, false};
    const TransferEntry entry(e, &transfer);
    ::WinHttpSetStatusCallback(e, on_status, WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER, 0);

    const std::string_view body = request.body.value_or(std::string_view());
    const bool sent = ::WinHttpSendRequest(
        e, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
        body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()),
        static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0);
    if (transfer.refused) {
        (void)exchange.release();  // closed by the callback
        return TransferEnd::no_response;
    }
    if (!sent || !::WinHttpReceiveResponse(e, nullptr)) return TransferEnd::no_response;

    ResponseHead head;
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!::WinHttpQueryHeaders(e, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                               WINHTTP_NO_HEADER_INDEX)) {
        return TransferEnd::no_response;
    }
    head.status = status;
    size = 0;
    ::WinHttpQueryHeaders(e, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                          WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
    std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(raw.size() * sizeof(wchar_t));
    if (::WinHttpQueryHeaders(e, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                              raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
        raw.resize(size / sizeof(wchar_t));
        head.headers = parse_head(raw);
    }
    if (handlers.on_head && !handlers.on_head(head)) return TransferEnd::stopped;
    if (request.method == "HEAD") return TransferEnd::complete;

    std::array<char, piece_size> buffer;
    for (;;) {
        // Asked first what has arrived: a read for more than that would wait to fill the buffer.
        DWORD available = 0;
        if (!::WinHttpQueryDataAvailable(e, &available)) return TransferEnd::body_failed;
        if (available == 0) return TransferEnd::complete;
        DWORD got = 0;
        if (!::WinHttpReadData(e, buffer.data(), std::min(available, piece_size), &got)) {
            return TransferEnd::body_failed;
        }
        if (got == 0) return TransferEnd::complete;
        if (handlers.on_body && !handlers.on_body(std::string_view(buffer.data(), got))) {
            return TransferEnd::stopped;
        }
    }
}

base::Result<std::shared_ptr<Agent>> create_http_agent() {
    return create_http_agent(AgentOptions{});
}

base::Result<std::shared_ptr<Agent>> create_http_agent(const AgentOptions& options) {
    auto impl = std::make_unique<Agent::Impl>();
    impl->options = options;
    impl->session = open_session(options);
    if (!impl->session) {
        return base::fail(
            base::ErrorCode::unavailable,
            "WinHttpOpen: " + base::os_error_text(std::error_code(
                                  static_cast<int>(::GetLastError()), std::system_category())));
    }
    return std::make_shared<Agent>(std::move(impl));
}

}  // namespace kestrane::http
