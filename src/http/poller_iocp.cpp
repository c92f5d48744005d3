// One event loop's wait on Windows: an I/O completion port. Readiness comes to it from
// Winsock's network events: an armed socket gets an event object (WSAEventSelect), the thread
// pool waits for that object once (RegisterWaitForSingleObject) and posts the socket's record
// to the port when it is signalled. A socket that is ready already when armed is posted at once,
// so readiness that came while a thread held the connection is never lost. Wake-ups are posted
// packets; the deadline is the port wait's time-out. cancel() signals the armed socket's event
// itself: a local shutdown alone does not end a pending wait on Windows, and the condemned
// connection would never come back.
//
// The records of armed sockets live in a table under a mutex from arm() until the wait() that
// takes them or the retire() that drops them, so cancel() only touches a record still there and
// a packet whose record was dropped gives nothing. A packet names a record, never a connection,
// so a retired connection is deleted at once.
#include <winsock2.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "http/poller.hpp"
#include "http/winsock.hpp"

namespace kestrane::http::detail {

namespace {

enum Key : ULONG_PTR { ready_key = 1, wake_key, stop_key, retime_key };

using Ticks = std::chrono::steady_clock::rep;
constexpr Ticks no_deadline = std::numeric_limits<Ticks>::max();

}  // namespace

struct Poller::Backend {
    // One armed socket: a connection's, or the listener's (connection null).
    struct Armed {
        Backend* backend = nullptr;
        Connection* connection = nullptr;
        SOCKET socket = INVALID_SOCKET;
        HANDLE event = nullptr;
        HANDLE wait = nullptr;
        std::atomic<bool> registered{false};  // wait is set (or will never be)
        std::atomic<bool> posted{false};      // a packet names it
        std::atomic<int> finished{0};         // of a dropped record: its drop and its packet
    };

    // A dropped record whose packet is in the port goes when both are done with it.
    static void finish(Armed* record) {
        if (record->finished.fetch_add(1) == 1) delete record;
    }

    HANDLE port = nullptr;
    std::mutex mutex;
    std::unordered_map<const Connection*, Armed*> armed;  // under mutex
    Armed* listener = nullptr;                            // under mutex
    std::atomic<bool> stopped{false};
    std::atomic<Ticks> deadline{no_deadline};

    ~Backend() {
        // No wait() runs any more: the records still listed go with their packets unread.
        for (auto& [connection, record] : armed) {
            unwatch(record);
            delete record;
        }
        if (listener != nullptr) {
            unwatch(listener);
            delete listener;
        }
        if (port != nullptr) ::CloseHandle(port);
    }

    // After this no callback runs for the record any more.
    static void unwatch(Armed* record) {
        while (!record->registered.load()) std::this_thread::yield();
        if (record->wait != nullptr) ::UnregisterWaitEx(record->wait, INVALID_HANDLE_VALUE);
        ::WSAEventSelect(record->socket, nullptr, 0);
        ::WSACloseEvent(record->event);
    }

    // Stops watching a record taken out of the table that no wait() will take.
    static void drop(Armed* record) {
        unwatch(record);
        if (record->posted.load()) {
            finish(record);
        } else {
            delete record;
        }
    }

    static VOID CALLBACK signalled(PVOID context, BOOLEAN) {
        auto* record = static_cast<Armed*>(context);
        if (record->posted.exchange(true)) return;
        ::PostQueuedCompletionStatus(record->backend->port, 0, ready_key,
                                     reinterpret_cast<LPOVERLAPPED>(record));
    }

    // Watches the record's socket once for events; false when it cannot (nothing is left then).
    bool watch(Armed* record, long events, SHORT poll_events) {
        record->backend = this;
        record->event = ::WSACreateEvent();
        if (record->event == WSA_INVALID_EVENT) return false;
        if (::WSAEventSelect(record->socket, record->event, events) != 0) {
            ::WSACloseEvent(record->event);
            return false;
        }
        {
            std::lock_guard lock(mutex);
            if (record->connection != nullptr) {
                armed[record->connection] = record;
            } else {
                listener = record;
            }
        }
        // Network events are recorded only after the call that re-enables them (recv, send,
        // accept): readiness that came earlier is seen here.
        WSAPOLLFD entry{record->socket, poll_events, 0};
        if (::WSAPoll(&entry, 1, 0) > 0) {
            record->registered.store(true);
            signalled(record, FALSE);
            return true;
        }
        HANDLE wait = nullptr;
        const bool waiting =
            ::RegisterWaitForSingleObject(&wait, record->event, signalled, record, INFINITE,
                                          WT_EXECUTEONLYONCE | WT_EXECUTEINWAITTHREAD);
        // The record may be taken by now; its wait handle is written before it is released.
        record->wait = waiting ? wait : nullptr;
        record->registered.store(true);
        if (!waiting) signalled(record, FALSE);  // given back through the port all the same
        return true;
    }

    // The event of a posted record, which is gone afterwards; none when it was dropped.
    PollEvent take(Armed* record) {
        bool current = false;
        {
            std::lock_guard lock(mutex);
            if (record->connection != nullptr) {
                auto found = armed.find(record->connection);
                current = found != armed.end() && found->second == record;
                if (current) armed.erase(found);
            } else if (listener == record) {
                current = true;
                listener = nullptr;
            }
        }
        if (!current) {
            finish(record);  // dropped by retire()
            return {};
        }
        while (!record->registered.load()) std::this_thread::yield();
        if (record->wait != nullptr) ::UnregisterWaitEx(record->wait, nullptr);
        WSANETWORKEVENTS happened{};
        ::WSAEnumNetworkEvents(record->socket, record->event, &happened);
        ::WSAEventSelect(record->socket, nullptr, 0);
        ::WSACloseEvent(record->event);
        Connection* connection = record->connection;
        delete record;

        PollEvent event;
        if (connection == nullptr) {
            event.kind = PollEvent::Kind::listener;
            return event;
        }
        auto& hold = link_of(*connection).hold;
        auto seen = hold.load(std::memory_order_acquire);
        while ((seen == Hold::parked || seen == Hold::doomed) &&
               !hold.compare_exchange_weak(seen, Hold::owned, std::memory_order_acq_rel)) {
        }
        if (seen != Hold::parked && seen != Hold::doomed) return {};
        event.kind = PollEvent::Kind::connection;
        event.connection = OwnedConnection(connection);
        event.cancelled = seen == Hold::doomed;
        // A peer's orderly close is only readiness (the next receive sees the end), as a
        // half-close is on Linux; a reset or a cancel is a hang-up.
        const bool reset =
            (happened.lNetworkEvents & FD_CLOSE) != 0 && happened.iErrorCode[FD_CLOSE_BIT] != 0;
        event.hang_up = event.cancelled || reset;
        return event;
    }
};

Poller::Poller(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {}
Poller::Poller(Poller&&) noexcept = default;
Poller& Poller::operator=(Poller&&) noexcept = default;
Poller::~Poller() = default;

std::optional<Poller> Poller::create() {
    if (!start_winsock()) return std::nullopt;
    auto backend = std::make_unique<Backend>();
    backend->port = ::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
    if (backend->port == nullptr) return std::nullopt;
    return Poller(std::move(backend));
}

Armed Poller::arm(OwnedConnection connection, Interest interest) {
    Connection* raw = connection.get();
    auto& link = link_of(*raw);
    // Parked first: once watched, a waiter may take it (and its owner free it) at any time.
    (void)connection.release();
    auto held = Hold::owned;
    if (!link.hold.compare_exchange_strong(held, Hold::parked, std::memory_order_seq_cst)) {
        link.hold.store(Hold::owned, std::memory_order_relaxed);
        return {OwnedConnection(raw), true};
    }
    auto* record = new Backend::Armed;
    record->socket = static_cast<SOCKET>(socket_of(*raw).native());
    record->connection = raw;
    const bool read = interest == Interest::read;
    if (backend_->watch(record, (read ? FD_READ : FD_WRITE) | FD_CLOSE,
                        read ? POLLRDNORM : POLLWRNORM)) {
        return {};
    }
    delete record;
    link.hold.store(Hold::owned, std::memory_order_relaxed);
    return {OwnedConnection(raw), false};
}

bool Poller::cancel(Connection& connection) {
    if (!doom_parked(connection)) return false;
    std::lock_guard lock(backend_->mutex);
    if (auto found = backend_->armed.find(&connection); found != backend_->armed.end()) {
        ::WSASetEvent(found->second->event);
    }
    return true;
}

void Poller::retire(Connection* connection) noexcept {
    Backend::Armed* record = nullptr;
    {
        std::lock_guard lock(backend_->mutex);
        if (auto found = backend_->armed.find(connection); found != backend_->armed.end()) {
            record = found->second;
            backend_->armed.erase(found);
        }
    }
    if (record != nullptr) Backend::drop(record);
    close_socket(*connection);
    link_of(*connection).hold.store(Hold::retired, std::memory_order_release);
    delete_connection(connection);
}

bool Poller::watch_listener(const Socket& listener) {
    auto* record = new Backend::Armed;
    record->socket = static_cast<SOCKET>(listener.native());
    if (backend_->watch(record, FD_ACCEPT | FD_CLOSE, POLLRDNORM)) return true;
    delete record;
    return false;
}

void Poller::set_deadline(std::chrono::steady_clock::time_point when) {
    const Ticks previous = backend_->deadline.exchange(when.time_since_epoch().count());
    // A waiter asleep with a later time-out must look again.
    if (when.time_since_epoch().count() < previous) {
        ::PostQueuedCompletionStatus(backend_->port, 0, retime_key, nullptr);
    }
}

void Poller::wake_one() {
    ::PostQueuedCompletionStatus(backend_->port, 0, wake_key, nullptr);
}

void Poller::wake_all() {
    if (backend_->stopped.exchange(true)) return;
    ::PostQueuedCompletionStatus(backend_->port, 0, stop_key, nullptr);
}

PollEvent Poller::wait() {
    auto& b = *backend_;
    using std::chrono::milliseconds;
    using std::chrono::steady_clock;
    if (b.stopped.load()) return {PollEvent::Kind::woken, nullptr, false, false};

    DWORD time_out = INFINITE;
    const Ticks deadline = b.deadline.load();
    if (deadline != no_deadline) {
        const auto left =
            steady_clock::time_point(steady_clock::duration(deadline)) - steady_clock::now();
        time_out = static_cast<DWORD>(
            std::clamp<long long>(std::chrono::ceil<milliseconds>(left).count(), 0, INFINITE - 1));
    }
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* packet = nullptr;
    if (!::GetQueuedCompletionStatus(b.port, &bytes, &key, &packet, time_out) &&
        packet == nullptr) {
        if (::GetLastError() != WAIT_TIMEOUT) return {};
        Ticks due = b.deadline.load();
        if (due == no_deadline || steady_clock::now().time_since_epoch().count() < due) return {};
        if (!b.deadline.compare_exchange_strong(due, no_deadline)) return {};
        return {PollEvent::Kind::deadline, nullptr, false, false};
    }
    switch (key) {
        case ready_key:
            return b.take(reinterpret_cast<Backend::Armed*>(packet));
        case wake_key:
        case stop_key:
            return {PollEvent::Kind::woken, nullptr, false, false};
        default:
            return {};
    }
}

}  // namespace kestrane::http::detail
