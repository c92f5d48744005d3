/*
 * Hands a posted file to a sandboxed helper process and streams the helper's records back to the
 * page. run_mesh_request reads the body, takes a seat, starts the child, feeds it and then lets
 * pass_on copy its output. Once the 200 has gone out, a failure can only be told inside the
 * stream, so RecordTracker follows the record boundaries to show where the route may add a record
 * of its own. The seat counter is the state that requests share here.
 */
#include "server/mesh_route.hpp"

#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/counted_seat.hpp"
#include "base/mesh_records.hpp"
#include "platform/child_process.hpp"
#include "server/respond.hpp"

namespace kestrane::server {

namespace {

// Each request holds its seat in a local variable, so the seat lasts until run_mesh_request
// returns.
std::atomic<unsigned> helpers_running{0};  // the seats of the helpers running

nlohmann::json error_body(std::string_view code) {
    return {{"error", code}};
}

// Follows the helper's records so that the route adds its own only between two of them.
class RecordTracker {
  public:
    // Walks the stream as magic, then an eight-byte head, then the payload, and repeats the last
    // two. Going byte by byte with the state in members lets a record be split anywhere between
    // two reads.
    void take(std::string_view bytes) {
        for (const char c : bytes) {
            if (magic_left_ > 0) {
                --magic_left_;
                continue;
            }
            if (skip_ > 0) {
                --skip_;
                continue;
            }
            head_[head_size_++] = static_cast<unsigned char>(c);
            if (head_size_ < head_.size()) continue;
            head_size_ = 0;
            const std::uint32_t kind = read_u32(0);
            const std::uint32_t length = read_u32(4);
            // Payloads are padded to a multiple of four: length 5 skips (5 + 3) / 4 * 4 = 8 bytes.
            // The sum is done in 64 bits because a length near the 32-bit limit would wrap to a
            // small number.
            skip_ = (std::uint64_t{length} + 3) / 4 * 4;
            last_kind_ = kind;
        }
    }
    // True only before the first byte. A partly received magic is neither this nor a boundary.
    [[nodiscard]] bool nothing_yet() const { return magic_left_ == base::mesh_stream_magic.size(); }
    [[nodiscard]] bool at_boundary() const {
        return magic_left_ == 0 && skip_ == 0 && head_size_ == 0;
    }
    [[nodiscard]] bool ended() const {
        // The kind is stored as soon as the head is complete, so the boundary test is what makes
        // sure the last record's payload arrived too.
        return at_boundary() && (last_kind_ == static_cast<std::uint32_t>(base::MeshRecord::end) ||
                                 last_kind_ == static_cast<std::uint32_t>(base::MeshRecord::error));
    }

  private:
    std::uint32_t read_u32(std::size_t at) const {
        // Little-endian whatever the machine's own order: 05 01 00 00 gives 5 + 256 = 261.
        return std::uint32_t{head_[at]} | std::uint32_t{head_[at + 1]} << 8 |
               std::uint32_t{head_[at + 2]} << 16 | std::uint32_t{head_[at + 3]} << 24;
    }
    std::size_t magic_left_ = base::mesh_stream_magic.size();
    std::uint64_t skip_ = 0;
    std::array<unsigned char, 8> head_{};
    std::size_t head_size_ = 0;
    std::uint32_t last_kind_ = 0;
};

std::string_view code_for(const platform::ChildExit& exit) {
    switch (exit.kind) {
        case platform::ChildExit::Kind::time_limit:
            return "time";
        case platform::ChildExit::Kind::killed:
            // The only kill that leads here is the one pass_on makes at its deadline, hence
            // "time".
            return "time";
        case platform::ChildExit::Kind::crashed:
            return "crashed";
        case platform::ChildExit::Kind::exited:
            // Even an ordinary exit counts as a crash, since this is asked only when the stream
            // lacks its closing end or error record.
            return "crashed";
    }
    return "crashed";
}

// Passes the helper's output on as it comes; false when the page went away.
bool pass_on(platform::Child& child, http::StreamedAnswer& answer, RecordTracker& records) {
    const auto deadline = std::chrono::steady_clock::now() + mesh_wall_time;
    std::string buffer(std::size_t{1} << 18, '\0');
    for (;;) {
        // Looked at between reads, not during one; the quiet interval passed to read_output brings
        // the loop back here when the helper is silent. Returning true after the kill says the
        // page is still there, so the caller goes on to report the time limit.
        if (std::chrono::steady_clock::now() > deadline) {
            child.kill();
            return true;
        }
        const auto got = child.read_output(buffer.data(), buffer.size(), mesh_quiet_interval);
        if (got.kind == platform::Child::Output::Kind::end) return true;
        if (got.kind == platform::Child::Output::Kind::quiet) {
            // Inside a record the waiting record would be taken for payload, and before the magic
            // is complete it would come too early, so then nothing is sent. The write also reveals
            // a page that left while the helper was silent.
            if (records.at_boundary() &&
                !answer.write(base::mesh_record(base::MeshRecord::waiting, {})))
                return false;
            continue;
        }
        const std::string_view piece(buffer.data(), got.size);
        records.take(piece);
        if (!answer.write(piece)) return false;
    }
}

}  // namespace

std::optional<MeshHelper> find_mesh_helper(const std::optional<std::filesystem::path>& executable) {
    if (!executable) return std::nullopt;
    std::filesystem::path program = executable->parent_path() / "kestrane-mesh";
    // The overload with an error code does not throw, so a failed check simply means no helper.
    std::error_code error;
    if (!std::filesystem::is_regular_file(program, error)) return std::nullopt;
    return MeshHelper{std::move(program), {mesh_address_space, mesh_processor_time}};
}

unsigned running_mesh_helpers() {
    return helpers_running.load();
}

namespace {

void answer_mesh_probe(ServerContext& context, http::Request& request) {
    if (!context.mesh_helper) {
        respond_json(request, 404, error_body("no helper"));
        return;
    }
    respond_json(request, 200,
                 {{"reads", {"step", "stp"}}, {"limit", mesh_body_limit}, {"stream", 1}});
}

void run_mesh_request(ServerContext& context, http::Request& request) {
    if (!context.mesh_helper) {
        respond_json(request, 404, error_body("no helper"));
        return;
    }
    // The body is read before a seat is taken, so a slow upload does not keep others from running
    // a helper.
    auto body = request.read_body(mesh_body_limit);
    if (!body) {
        if (body.error() == http::BodyError::too_large) {
            respond_json(request, 413, {{"error", "too-large"}, {"limit", mesh_body_limit}});
        } else {
            respond_json(request, 400, error_body("unread"));
        }
        return;
    }
    auto seat = base::CountedSeat::take(helpers_running, max_mesh_helpers);
    if (!seat) {
        respond_json(request, 503, error_body("busy"));
        return;
    }
    // Started before the 200 is sent, so a failed start can still be answered with a proper
    // status.
    auto child =
        platform::start_sandboxed(context.mesh_helper->program, {}, context.mesh_helper->limits);
    if (!child) {
        respond_json(request, 503, error_body("no helper"));
        return;
    }
    // The helper reads the whole file before it writes more than its magic, so this cannot
    // stall on a full output pipe. A helper that stops reading ends the write; its exit says why.
    (void)child->write_input(*body);
    // End of input tells the helper that the file is complete.
    child->close_input();
    // Frees the file's memory before the long streaming phase; clear() would usually keep the
    // buffer.
    std::string().swap(*body);

    http::StreamedAnswer answer =
        request.respond_streamed(200, {make_header("Content-Type", "application/octet-stream"),
                                       make_header("Cache-Control", "no-store"),
                                       make_header("X-Content-Type-Options", "nosniff")});
    if (!answer.started()) return;  // the child is killed as it goes
    RecordTracker records;
    if (!pass_on(*child, answer, records)) {
        child->kill();
        answer.close();
        return;
    }
    child->close_output();
    const platform::ChildExit exit = child->wait();
    if (!records.ended()) {
        // The helper sent nothing, so the magic has to go ahead of the error record. The tracker
        // is not told of it, so nothing_yet() stays true and the next test is passed over.
        if (records.nothing_yet() && !answer.write(base::mesh_stream_magic)) return;
        // Cut off inside the magic or a record, where an error record would be read as part of the
        // broken one. The answer is closed without finish().
        if (!records.nothing_yet() && !records.at_boundary()) {
            answer.close();
            return;
        }
        (void)answer.write(base::mesh_error_record(code_for(exit)));
    }
    answer.finish();
}

}  // namespace

void mesh_route(ServerContext& context, http::Request& request, const RouteDecision&) {
    // Any method other than POST gets the probe, which starts no helper.
    if (request.method() == "POST") {
        run_mesh_request(context, request);
    } else {
        answer_mesh_probe(context, request);
    }
}

void refuse_busy_mesh(ServerContext&, http::Request& request, const RouteDecision&) {
    // The same answer as when no seat is free, so the page has one busy case to handle.
    respond_json(request, 503, error_body("busy"));
}

}  // namespace kestrane::server
