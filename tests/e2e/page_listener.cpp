/*
 * Runs scripts in a browser page by letting the page poll a loopback socket, and keeps a record of
 * the requests it reads. An acceptor thread starts a thread per connection, which files the
 * request under one mutex and wakes the waiting test through one condition variable. A /command
 * request stays unanswered, its socket parked, until eval() writes a script into it; the script's
 * value returns in a separate /result request. eval() can only choose a page that has sent /hello.
 */
#include "page_listener.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "base/ascii.hpp"

namespace kestrane::e2e {

namespace {

// send() may take only part of the bytes, so the loop goes on from there. MSG_NOSIGNAL turns a
// page that has gone into a false return instead of a SIGPIPE that would end the test process.
bool send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// The pages come from another port, so without the allow-origin header the agent could not read
// its command. It polls one address again and again, and no-store keeps an old command from being
// replayed.
std::string answer(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nAccess-Control-Allow-Origin: *\r\n"
           "Cache-Control: no-store\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Reads one request: head, then as many body bytes as Content-Length says.
std::optional<SeenRequest> read_request(int fd) {
    std::string data;
    char buffer[4096];
    std::size_t head_end = std::string::npos;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return std::nullopt;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    std::string head = data.substr(0, head_end);
    std::string body = data.substr(head_end + 4);
    std::size_t length = 0;
    const std::string lower = base::to_ascii_lower(head);
    // The leading line break ties the match to the start of a header line; with the name and colon
    // it makes 17 characters. Without the header the length stays 0 and the body ends up empty.
    if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
        length = std::stoul(head.substr(at + 17));
    }
    while (body.size() < length) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return std::nullopt;
        body.append(buffer, static_cast<std::size_t>(n));
    }
    SeenRequest request;
    auto line_end = head.find("\r\n");
    std::string line = head.substr(0, line_end);
    auto first_space = line.find(' ');
    auto second_space = line.find(' ', first_space + 1);
    request.method = line.substr(0, first_space);
    // In "GET /command?id=ab HTTP/1.1" the spaces are at 3 and 18, so the target is the 14
    // characters between them, split into "/command" and "id=ab".
    std::string target = line.substr(first_space + 1, second_space - first_space - 1);
    auto question = target.find('?');
    request.path = target.substr(0, question);
    if (question != std::string::npos) request.query = target.substr(question + 1);
    request.body = body.substr(0, length);
    return request;
}

}  // namespace

std::string url_decode(std::string_view text) {
    std::string out;
    // An escape counts only when both digits are there: "a%2F" becomes "a/", while a cut-off "a%2"
    // stays as it is.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(text[i + 1]) != 0 &&
                   std::isxdigit(text[i + 2]) != 0) {
            out.push_back(
                static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The first pair of that name wins. A name without "=" gives an empty string, a missing name gives
// nothing. In "id=ab&href=x" the "&" is at 5, so the next pair starts at 6.
std::optional<std::string> query_value(std::string_view query, std::string_view name) {
    std::size_t start = 0;
    while (start <= query.size()) {
        auto end = query.find('&', start);
        std::string_view pair =
            query.substr(start, end == std::string_view::npos ? query.npos : end - start);
        auto equals = pair.find('=');
        if (pair.substr(0, equals) == name) {
            return equals == std::string_view::npos ? "" : url_decode(pair.substr(equals + 1));
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

PageListener::PageListener() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed address asks for port 0, so the system picks a free one and getsockname reads it
    // back.
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listen_fd_, 64) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("the page listener could not listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

PageListener::~PageListener() {
    {
        // The flag changes under the lock that waiters hold while testing it, so none of them
        // misses the wake-up.
        std::lock_guard guard(lock_);
        stopping_ = true;
        for (const HeldCommand& held : held_) ::shutdown(held.fd, SHUT_RDWR);
    }
    changed_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    // The acceptor appends to threads_, so it must have ended before the loop walks that vector.
    acceptor_.join();
    for (std::thread& thread : threads_) thread.join();
    ::close(listen_fd_);
}

std::string PageListener::agent_script() const {
    return R"(<script>
(() => {
  const base = 'http://127.0.0.1:)" +
           std::to_string(port_) + R"(';
  const id = Math.random().toString(36).slice(2);
  const send = (path, body) => fetch(base + path, body === undefined ? {} : {method: 'POST', body});
  send('/hello?' + new URLSearchParams({id, href: location.href}));
  (async () => {
    for (;;) {
      let command;
      try {
        const answer = await send('/command?id=' + id);
        command = JSON.parse(await answer.text());
      } catch (e) {
        await new Promise(done => setTimeout(done, 250));
        continue;
      }
      let result;
      try {
        result = String(await (new Function('return (async () => {' + command.body + '})()'))());
      } catch (e) {
        result = 'error: ' + e;
      }
      // A beacon still goes out when the command has made the page navigate away.
      navigator.sendBeacon(base + '/result?id=' + command.id, result);
    }
  })();
})();
</script>)";
}

void PageListener::accept_loop() {
    for (;;) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::lock_guard guard(lock_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        threads_.emplace_back([this, fd] { serve(fd); });
    }
}

void PageListener::serve(int fd) {
    auto request = read_request(fd);
    if (!request) {
        ::close(fd);
        return;
    }
    std::unique_lock guard(lock_);
    seen_.push_back(*request);
    if (request->path == "/hello") {
        hellos_.emplace_back(query_value(request->query, "id").value_or(""),
                             query_value(request->query, "href").value_or(""));
    } else if (request->path == "/command") {
        // The socket now belongs to held_, so serve() leaves without closing it; eval() closes it
        // after answering.
        held_.push_back({query_value(request->query, "id").value_or(""), fd});
        changed_.notify_all();
        return;  // answered by eval()
    } else if (request->path == "/result") {
        results_.emplace_back(query_value(request->query, "id").value_or(""), request->body);
    }
    changed_.notify_all();
    guard.unlock();
    send_all(fd, answer("ok"));
    ::close(fd);
}

std::optional<SeenRequest> PageListener::wait_for(
    const std::function<bool(const SeenRequest&)>& test, std::chrono::milliseconds limit) {
    std::unique_lock guard(lock_);
    std::optional<SeenRequest> found;
    // The check runs before the first sleep and starts at the oldest request, so earlier ones
    // count too. The caller's test runs with lock_ held and would deadlock if it called a locking
    // method of the listener.
    changed_.wait_for(guard, limit, [&] {
        for (const SeenRequest& request : seen_) {
            if (test(request)) {
                found = request;
                return true;
            }
        }
        return stopping_;
    });
    return found;
}

std::optional<std::string> PageListener::wait_for_page(const std::string& part,
                                                       std::chrono::milliseconds limit) {
    std::unique_lock guard(lock_);
    std::optional<std::string> href;
    changed_.wait_for(guard, limit, [&] {
        // Only the newest page is looked at, the same one eval() would choose; an older page that
        // matches is passed over.
        if (!hellos_.empty() && hellos_.back().second.find(part) != std::string::npos) {
            href = hellos_.back().second;
        }
        return href.has_value() || stopping_;
    });
    return href;
}

std::optional<std::string> PageListener::eval(const std::string& body,
                                              std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock guard(lock_);
    // The newest page's waiting request: older ones belong to pages that have gone.
    std::optional<HeldCommand> held;
    // The agent does not wait for /hello before asking for a command, so either may arrive first;
    // each arrival repeats this check. Removing the entry means a parked request is answered once.
    changed_.wait_until(guard, deadline, [&] {
        if (hellos_.empty()) return stopping_;
        const std::string& newest = hellos_.back().first;
        auto it = std::ranges::find(held_, newest, &HeldCommand::page_id);
        if (it != held_.end()) {
            held = *it;
            held_.erase(it);
        }
        return held.has_value() || stopping_;
    });
    if (!held) return std::nullopt;

    std::string command_id = "c" + std::to_string(next_command_++);
    std::string json_body;
    // The script reaches the page as a single line, so a "//" comment in it would swallow
    // everything after it, and statements need their semicolons.
    for (char c : body) {
        if (c == '"' || c == '\\') {
            json_body += '\\';
            json_body += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            json_body += ' ';  // line breaks and tabs are blanks to a script body
        } else {
            json_body += c;
        }
    }
    guard.unlock();
    bool sent =
        send_all(held->fd, answer(R"({"id":")" + command_id + R"(","body":")" + json_body + "\"}"));
    ::close(held->fd);
    if (!sent) return std::nullopt;
    // A result that came in while the lock was free is found by the check before sleeping. The
    // wait uses what is left of the same deadline, and the command's own id keeps a late result of
    // an earlier command out.
    guard.lock();

    std::optional<std::string> result;
    changed_.wait_until(guard, deadline, [&] {
        auto it =
            std::ranges::find(results_, command_id, &std::pair<std::string, std::string>::first);
        if (it != results_.end()) result = it->second;
        return result.has_value() || stopping_;
    });
    return result;
}

std::vector<SeenRequest> PageListener::seen() const {
    std::lock_guard guard(lock_);
    return seen_;
}

}  // namespace kestrane::e2e
