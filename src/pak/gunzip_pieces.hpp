#pragma once
// A gzip entry decompressed piece by piece, its stored bytes read piece by piece too, so that
// a large file for a client that cannot take gzip never sits in memory whole.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "base/file_descriptor.hpp"
#include "pak/package.hpp"

namespace kestrane::pak {

class GunzipPieces {
  public:
    // file: the package's descriptor or a duplicate, owned from here.
    [[nodiscard]] static base::Result<GunzipPieces> open(base::FileDescriptor file,
                                                         const PackageEntry& entry,
                                                         std::size_t piece_size);
    GunzipPieces(GunzipPieces&&) noexcept;
    GunzipPieces& operator=(GunzipPieces&&) noexcept;
    ~GunzipPieces();

    // The decompressed length as the gzip trailer states it.
    [[nodiscard]] std::uint64_t length() const { return length_; }
    // The next decompressed bytes (valid until the next call); empty once all were given. A
    // damaged stream fails, at the latest with its last piece (checksum and length).
    [[nodiscard]] base::Result<std::string_view> next();

  private:
    struct State;
    explicit GunzipPieces(std::unique_ptr<State> state, std::uint64_t length);
    [[nodiscard]] static base::Result<void> feed_input(State& state);
    std::unique_ptr<State> state_;
    std::uint64_t length_ = 0;
};

}  // namespace kestrane::pak
