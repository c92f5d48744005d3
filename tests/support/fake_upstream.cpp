/*
 * Runs a small HTTP/1.1 server inside the test process: one thread accepts connections, and each
 * accepted connection gets a thread that reads requests, records them and lets a handler write the
 * answer, over plain TCP or TLS. The mutex in Impl guards what these threads share: the stop flag,
 * the recorded requests, the open sockets, the worker list and the connection count. The options,
 * TLS context, listener and port are set before the accept thread starts and are read without the
 * lock. Destruction raises the stop flag, shuts the sockets down to wake blocked threads, then
 * joins the accept thread before the workers.
 */
#include "support/fake_upstream.hpp"

#include "base/file_descriptor.hpp"
#include "base/handle.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace kestrane::test {

namespace {

using SslCtx = base::Handle<SSL_CTX, SSL_CTX_free>;
using Ssl = base::Handle<SSL, SSL_free>;
using Pkey = base::Handle<EVP_PKEY, EVP_PKEY_free>;
using Cert = base::Handle<X509, X509_free>;

using Fd = base::FileDescriptor;

// A certificate for 127.0.0.1 signed by its own key: no trust store knows it.
SslCtx make_self_signed_context() {
    SslCtx context(SSL_CTX_new(TLS_server_method()));
    Pkey key(EVP_EC_gen("P-256"));
    Cert cert(X509_new());
    if (!context || !key || !cert) return nullptr;
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Offsets are in seconds from now: valid since an hour ago, so a slightly slow clock still
    // accepts it, and for 24 * 3600 = 86400 seconds more.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    // The certificate owns this name, so it is edited in place and must not be freed here.
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer and subject are the same name because the certificate signs itself. Set it before
    // X509_sign, since the signature covers the fields as they stand at that moment.
    X509_set_issuer_name(cert.get(), name);
    // X509_sign returns the size of the signature, so failure is 0, while the two calls below
    // report success as 1.
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return nullptr;
    // The context takes its own references to the certificate and key, so the local handles may
    // release theirs on return.
    if (SSL_CTX_use_certificate(context.get(), cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context.get(), key.get()) != 1) {
        return nullptr;
    }
    return context;
}

// Narrows the view without copying, so the result is valid only while the text behind it is.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

struct FakeUpstream::Impl {
    FakeUpstreamOptions options;
    SslCtx tls;
    Fd listener;
    std::uint16_t port = 0;
    std::thread acceptor;

    // Guards the fields from stopping down to connections; mutable because the const accessors
    // lock it. It is not recursive, so it must not be held while a handler runs: pause() locks it
    // too.
    mutable std::mutex lock;
    std::condition_variable stopping_changed;
    bool stopping = false;
    std::vector<ReceivedRequest> requests;
    // Descriptors of the connections being served, kept so that the destructor can shut them down.
    // The worker's own handle owns and closes them.
    std::vector<int> open_sockets;
    std::vector<std::thread> workers;
    std::size_t connections = 0;

    void accept_loop();
    void serve(Fd socket);
};

namespace {

// Borrows the socket and the TLS session from serve(), which must outlive it; a null ssl_ means
// plain TCP.
class Connection final : public UpstreamConnection {
  public:
    Connection(FakeUpstream::Impl& fake, int fd, SSL* ssl) : fake_(fake), fd_(fd), ssl_(ssl) {}

    bool write(std::string_view bytes) override {
        while (!bytes.empty()) {
            long sent = ssl_ != nullptr
                            ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                            : ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) {
                // Only the plain socket calls report an interruption through errno; a failed
                // SSL_write ends the write.
                if (ssl_ == nullptr && sent < 0 && errno == EINTR) continue;
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    bool pause(std::chrono::milliseconds duration) override {
        std::unique_lock guard(fake_.lock);
        // wait_for returns the value of the stop flag, so the negation gives true when the full
        // time passed and false when the fake is stopping. The lock is released during the wait.
        return !fake_.stopping_changed.wait_for(guard, duration, [&] { return fake_.stopping; });
    }

    void close() override { closed_ = true; }
    [[nodiscard]] bool closed() const { return closed_; }

    // Reads into buffer_ until it holds at least one more byte; false at the end or on error.
    bool fill() {
        char chunk[16384];
        for (;;) {
            long got = ssl_ != nullptr ? SSL_read(ssl_, chunk, sizeof chunk)
                                       : ::recv(fd_, chunk, sizeof chunk, 0);
            if (got > 0) {
                buffer_.append(chunk, static_cast<std::size_t>(got));
                return true;
            }
            if (got < 0 && ssl_ == nullptr && errno == EINTR) continue;
            return false;
        }
    }

    // Takes one request off the front of buffer_, reading more as needed. An empty result means
    // that the peer ended, reading failed or the request line lacks its two spaces; serve() then
    // drops the connection.
    std::optional<ReceivedRequest> read_request() {
        std::size_t head_end;
        while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
            if (!fill()) return std::nullopt;
        }
        // This view points into buffer_, so everything taken from the head is copied into the
        // request before the buffer is erased or filled again.
        std::string_view head(buffer_.data(), head_end);
        ReceivedRequest request;
        auto line_end = head.find("\r\n");
        std::string_view request_line = head.substr(0, line_end);
        auto first_space = request_line.find(' ');
        auto second_space = request_line.find(' ', first_space + 1);
        if (first_space == std::string_view::npos || second_space == std::string_view::npos) {
            return std::nullopt;
        }
        request.method = request_line.substr(0, first_space);
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target starts at 4 and has 6 - 3
        // - 1 = 2 characters.
        request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
        std::string_view rest =
            line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
        while (!rest.empty()) {
            auto end = rest.find("\r\n");
            std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
            auto colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            request.headers.push_back({std::string(trim(line.substr(0, colon))),
                                       std::string(trim(line.substr(colon + 1)))});
        }
        // Without a Content-Length the body is taken as empty, and later bytes count as the start
        // of the next request.
        std::size_t length = 0;
        if (auto value = request.header("content-length"))
            length = std::stoull(std::string(*value));
        buffer_.erase(0, head_end + 4);
        while (buffer_.size() < length) {
            if (!fill()) return std::nullopt;
        }
        request.body = buffer_.substr(0, length);
        // Bytes beyond the body stay in buffer_, so a second request sent early is found by the
        // next call.
        buffer_.erase(0, length);
        return request;
    }

  private:
    FakeUpstream::Impl& fake_;
    int fd_;
    SSL* ssl_;
    std::string buffer_;
    bool closed_ = false;
};

void default_answer(const ReceivedRequest&, UpstreamConnection& connection) {
    (void)connection.write(http_answer(200, {{"Content-Type", "application/json"}}, "{}"));
}

}  // namespace

void FakeUpstream::Impl::accept_loop() {
    for (;;) {
        int fd = ::accept(listener.get(), nullptr, nullptr);
        // Taken before looking at the stop flag, so a new connection is either listed in
        // open_sockets in time for the destructor to shut it down, or sees stopping and is closed
        // here.
        std::lock_guard guard(lock);
        if (stopping) {
            if (fd >= 0) ::close(fd);
            return;
        }
        if (fd < 0) {
            // These errors concern a single accept call or a client that left early, so the
            // listener goes on; other errors end the loop.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        // Counted on accept, so a connection whose TLS handshake fails later is included.
        ++connections;
        open_sockets.push_back(fd);
        workers.emplace_back([this, fd] { serve(Fd(fd)); });
    }
}

void FakeUpstream::Impl::serve(Fd socket) {
    Ssl ssl;
    if (tls) {
        ssl.reset(SSL_new(tls.get()));
        SSL_set_fd(ssl.get(), socket.get());
        // A client that rejects the certificate may end the handshake here; the connection is then
        // closed without reading a request.
        if (SSL_accept(ssl.get()) != 1) ssl.reset();
    }
    if (!tls || ssl) {
        Connection connection(*this, socket.get(), ssl.get());
        while (!connection.closed()) {
            auto request = connection.read_request();
            if (!request) break;
            {
                // Recorded before the handler runs, so a test that has received the answer also
                // finds the request in requests(). The inner block frees the lock first, as the
                // handler may call pause(). Handlers of different connections can run at the same
                // time.
                std::lock_guard guard(lock);
                requests.push_back(*request);
            }
            (options.handler ? options.handler : default_answer)(*request, connection);
        }
        if (ssl) SSL_shutdown(ssl.get());
    }
    std::lock_guard guard(lock);
    // Unlisted under the lock before the handle closes the socket on return. Otherwise the
    // destructor could shut down a descriptor number that the system has already given to
    // something else.
    std::erase(open_sockets, socket.get());
    ::shutdown(socket.get(), SHUT_RDWR);
}

FakeUpstream::FakeUpstream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FakeUpstream::~FakeUpstream() {
    {
        std::lock_guard guard(impl_->lock);
        impl_->stopping = true;
        // Shutting down rather than closing wakes a worker blocked in a read or write and leaves
        // the descriptor with its owner.
        for (int fd : impl_->open_sockets) ::shutdown(fd, SHUT_RDWR);
    }
    impl_->stopping_changed.notify_all();
    ::shutdown(impl_->listener.get(), SHUT_RDWR);
    // Once the accept thread has ended, no more workers can be added, so the list taken below is
    // complete.
    if (impl_->acceptor.joinable()) impl_->acceptor.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard guard(impl_->lock);
        // Joined from a local list without the lock, because each worker needs that lock to finish
        // serve().
        workers.swap(impl_->workers);
    }
    for (auto& worker : workers) worker.join();
}

std::unique_ptr<FakeUpstream> FakeUpstream::start(FakeUpstreamOptions options) {
    // A relay that hangs up mid-write must not end the test program.
    ::signal(SIGPIPE, SIG_IGN);
    auto impl = std::make_unique<Impl>();
    if (options.tls) {
        impl->tls = make_self_signed_context();
        EXPECT_TRUE(impl->tls) << "cannot make the test certificate";
        if (!impl->tls) return nullptr;
    }
    impl->options = std::move(options);

    impl->listener = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the system pick a free port; getsockname below finds out which.
    address.sin_port = 0;
    int one = 1;
    ::setsockopt(impl->listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::inet_pton(AF_INET, impl->options.address.c_str(), &address.sin_addr) != 1 ||
        ::bind(impl->listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(impl->listener.get(), 64) != 0) {
        ADD_FAILURE() << "fake upstream cannot listen on " << impl->options.address;
        return nullptr;
    }
    socklen_t length = sizeof address;
    ::getsockname(impl->listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
    impl->port = ntohs(address.sin_port);
    // The thread keeps a plain pointer to the heap object, whose address stays the same when the
    // unique_ptr moves into FakeUpstream. It starts last, when all it reads is set.
    Impl* raw = impl.get();
    impl->acceptor = std::thread([raw] { raw->accept_loop(); });
    return std::make_unique<FakeUpstream>(std::move(impl));
}

std::unique_ptr<FakeUpstream> FakeUpstream::start(UpstreamHandler handler) {
    return start(
        FakeUpstreamOptions{.address = "127.0.0.1", .tls = false, .handler = std::move(handler)});
}

std::uint16_t FakeUpstream::port() const {
    return impl_->port;
}

std::string FakeUpstream::base_url() const {
    return std::string(impl_->tls ? "https://" : "http://") + impl_->options.address + ":" +
           std::to_string(impl_->port);
}

// Returns a copy, since workers may add requests while the caller looks at the result.
std::vector<ReceivedRequest> FakeUpstream::requests() const {
    std::lock_guard guard(impl_->lock);
    return impl_->requests;
}

std::size_t FakeUpstream::connection_count() const {
    std::lock_guard guard(impl_->lock);
    return impl_->connections;
}

std::string http_head(unsigned status, const http::HeaderList& headers) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " R\r\n";
    for (const auto& header : headers) head += header.name + ": " + header.value + "\r\n";
    head += "\r\n";
    return head;
}

std::string http_answer(unsigned status, const http::HeaderList& headers, std::string_view body) {
    auto with_length = headers;
    // Appended to whatever the caller passed, so a list that already has a Content-Length sends
    // two. A body of "{}" adds "Content-Length: 2".
    with_length.push_back({"Content-Length", std::to_string(body.size())});
    return http_head(status, with_length) + std::string(body);
}

}  // namespace kestrane::test
