#pragma once
// The request parser: Beast's basic_parser, recording the head as it arrives (Beast's own field
// container would file a repeated name next to its first occurrence) and handing body bytes to
// a sink with a limit.
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include "http/response_head.hpp"
#include "http/server.hpp"

namespace kestrane::http::detail {

class RequestParser final : public boost::beast::http::basic_parser<true> {
  public:
    std::string method;
    std::string target;
    // Ten times the major version plus the minor: 11 is HTTP/1.1 and 10 is HTTP/1.0.
    int version = 11;
    HeaderList headers;
    bool transfer_encoding_seen = false;
    bool transfer_encoding_plain_chunked = false;

    // Not owned, so it must outlive the parsing of the body; while null, body bytes are consumed
    // and dropped.
    std::string* sink = nullptr;
    // Bounds the whole string, including what it held beforehand. It must not be below
    // sink->size(), since the remaining room is an unsigned subtraction.
    std::size_t sink_limit = 0;
    bool too_large = false;

  private:
    void on_request_impl(boost::beast::http::verb, std::string_view method_text,
                         std::string_view target_text, int version_number,
                         boost::system::error_code&) override {
        // The views point into the parser's input, so the text is copied to outlast it.
        method.assign(method_text);
        target.assign(target_text);
        version = version_number;
    }

    void on_response_impl(int, std::string_view, int, boost::system::error_code& ec) override {
        ec = boost::beast::http::error::bad_version;
    }

    void on_field_impl(boost::beast::http::field field, std::string_view name,
                       std::string_view value, boost::system::error_code&) override {
        if (is_header_done()) return;  // trailer fields of a chunked body are not kept
        if (field == boost::beast::http::field::transfer_encoding) {
            transfer_encoding_plain_chunked = !transfer_encoding_seen && iequals(value, "chunked");
            transfer_encoding_seen = true;
        }
        // Room for a browser's usual head at once, not grown one field at a time.
        if (headers.capacity() == 0) headers.reserve(12);
        headers.push_back(Header{std::string(name), std::string(value)});
    }

    void on_header_impl(boost::system::error_code& ec) override {
        // A transfer coding other than plain chunked cannot be framed or decoded here.
        if (transfer_encoding_seen && !transfer_encoding_plain_chunked) {
            ec = boost::beast::http::error::bad_transfer_encoding;
        }
    }

    void on_body_init_impl(const boost::optional<std::uint64_t>&,
                           boost::system::error_code&) override {}

    std::size_t take(std::string_view bytes, boost::system::error_code& ec) {
        if (sink == nullptr) return bytes.size();
        // All or nothing: with a limit of 100 and 90 bytes held, 10 more fit, while 11 set the
        // error and none of them is appended.
        if (bytes.size() > sink_limit - sink->size()) {
            too_large = true;
            ec = boost::beast::http::error::body_limit;
            return 0;
        }
        sink->append(bytes);
        return bytes.size();
    }

    std::size_t on_body_impl(std::string_view bytes, boost::system::error_code& ec) override {
        return take(bytes, ec);
    }

    void on_chunk_header_impl(std::uint64_t size, std::string_view,
                              boost::system::error_code& ec) override {
        // Refuses a chunk by its declared size, before its data has to arrive. The last chunk has
        // size 0 and passes even when the sink is full.
        if (sink != nullptr && size > sink_limit - sink->size()) {
            too_large = true;
            ec = boost::beast::http::error::body_limit;
        }
    }

    std::size_t on_chunk_body_impl(std::uint64_t, std::string_view bytes,
                                   boost::system::error_code& ec) override {
        return take(bytes, ec);
    }

    void on_finish_impl(boost::system::error_code&) override {}
};

}  // namespace kestrane::http::detail
