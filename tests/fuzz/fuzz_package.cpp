// Feeds arbitrary bytes to the package reader three ways: as a package file, as a gzip stream,
// and as the JSON text of an index wrapped into an otherwise valid package. Every entry that the
// reader accepts is read. Nothing may crash, leak or hang.
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pak/index_json.hpp"
#include "pak/package.hpp"

namespace {

using namespace kestrane::pak;

std::string gzip_fast(std::string_view data) {
    z_stream stream{};
    if (deflateInit2(&stream, 1, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string package_around(std::string_view index_json) {
    std::string index = gzip_fast(index_json);
    unscramble(index, 24);
    std::string file("KSPAK1\0\0", 8);
    for (std::uint64_t value : {std::uint64_t{24}, static_cast<std::uint64_t>(index.size())}) {
        for (int i = 0; i < 8; ++i) file.push_back(static_cast<char>(value >> (8 * i)));
    }
    return file + index;
}

// The package lives in an anonymous memory file, opened again through its /proc name.
void open_and_read_all(std::string_view file_bytes) {
    const int fd = memfd_create("fuzz-package", MFD_CLOEXEC);
    if (fd < 0) return;
    if (write(fd, file_bytes.data(), file_bytes.size()) ==
        static_cast<ssize_t>(file_bytes.size())) {
        auto package = open_package("/proc/self/fd/" + std::to_string(fd));
        if (package) {
            for (const auto& [path, entry] : package->files) {
                (void)find_entry(*package, path);
                (void)read_file_content(*package, entry);
            }
        }
    }
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    open_and_read_all(bytes);
    (void)gunzip(bytes);
    if (parse_index_json(bytes)) open_and_read_all(package_around(bytes));
    return 0;
}
