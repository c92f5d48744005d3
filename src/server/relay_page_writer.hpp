#pragma once
// The page's side of a relayed stream on a thread of its own, so that the service's next bytes
// are read while the last ones are written: a fast service is then held to the slower of the
// two instead of to both in turn.
// Threads and ownership: the relay thread owns the PageWriter and pushes pieces; the writer
// thread, owned by it and joined when it goes, alone writes on the answer from the first push
// to the end of drain(). The relay thread touches the answer again only after drain().
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "http/server.hpp"

namespace kestrane::server {

class PageWriter {
  public:
    // Starts the thread; throws std::system_error when it cannot.
    PageWriter(http::StreamedAnswer& answer, std::size_t chunk_size);
    PageWriter(const PageWriter&) = delete;
    PageWriter& operator=(const PageWriter&) = delete;
    ~PageWriter() = default;  // the thread is asked to stop and joined (what waits is dropped)

    // Copies the piece for the writer, after what already waits; waits while max_waiting bytes
    // wait. False once a write has failed: the page has gone and nothing more should be read.
    [[nodiscard]] bool push(std::string_view piece);
    // Waits until every piece pushed has been written; false when a write failed.
    [[nodiscard]] bool drain();

  private:
    void run(std::stop_token stop);

    http::StreamedAnswer& answer_;
    const std::size_t chunk_size_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::string waiting_;  // bytes pushed and not yet taken by the writer
    bool writing_ = false;
    bool writer_idle_ = false;  // the writer waits for bytes: a push wakes it
    bool failed_ = false;
    std::jthread thread_;  // last: starts once everything it uses exists, and is joined first
};

}  // namespace kestrane::server
