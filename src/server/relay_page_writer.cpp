#include "server/relay_page_writer.hpp"

#include <utility>

namespace kestrane::server {

namespace {

// Bytes that may wait while the writer writes: the reader stays this far ahead, and all the
// pieces that came meanwhile leave in one write.
constexpr std::size_t max_waiting = 128 * 1024;

}  // namespace

PageWriter::PageWriter(http::StreamedAnswer& answer, std::size_t chunk_size)
    : answer_(answer),
      chunk_size_(chunk_size),
      thread_([this](std::stop_token stop) { run(std::move(stop)); }) {}

bool PageWriter::push(std::string_view piece) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return failed_ || waiting_.size() < max_waiting; });
    if (failed_) return false;
    waiting_.append(piece);
    if (writer_idle_) changed_.notify_all();
    return true;
}

bool PageWriter::drain() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return failed_ || (waiting_.empty() && !writing_); });
    return !failed_;
}

void PageWriter::run(std::stop_token stop) {
    std::string bytes;
    std::unique_lock lock(mutex_);
    for (;;) {
        writer_idle_ = true;
        const bool more = changed_.wait(lock, stop, [&] { return !waiting_.empty(); });
        writer_idle_ = false;
        if (!more) return;
        bytes.clear();
        bytes.swap(waiting_);
        writing_ = true;
        changed_.notify_all();  // room for the reader
        lock.unlock();
        const bool written = answer_.write_chunks(bytes, chunk_size_);
        lock.lock();
        writing_ = false;
        if (!written) {
            failed_ = true;
            waiting_.clear();
        }
        changed_.notify_all();
        if (failed_) return;
    }
}

}  // namespace kestrane::server
