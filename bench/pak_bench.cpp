// Package reader speed: opening a large index, unscrambling against memcpy, and reading a large
// gzip entry against plain zlib inflate of the same stored bytes.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "pak/builder.hpp"
#include "pak/package.hpp"

namespace {

using namespace kestrane::pak;

// A package file in a temporary folder, removed at exit.
class BenchPackage {
  public:
    // mkdtemp overwrites the six X characters in place with a unique ending, which is why the
    // pattern is a mutable string. Without a folder there is nothing to measure, so a failure
    // aborts.
    explicit BenchPackage(const std::string& bytes) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kestrane-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        folder_ = pattern;
        path_ = folder_ / "bench.pak";
        // The stream is a temporary that dies at the end of this statement. That flushes and
        // closes the file, so open_package sees all the bytes.
        std::ofstream(path_, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ~BenchPackage() { std::filesystem::remove_all(folder_); }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path folder_;
    std::filesystem::path path_;
};

// Text that compresses like source code does (about 3 to 4 times), not like a run of one byte.
std::string text_like(std::size_t size) {
    static const char* words[] = {
        "function", "return", "const",  "let",  "this.",  "value", "=>",    "{",     "}",
        "(",        ")",      ";\n",    "if",   "else",   "draw",  "layer", "point", "0.5",
        "\"id\"",   "canvas", "matrix", "push", "length", "for",   "of",    "new",   "Map"};
    // The fixed seed gives the same text on each run, so timings from different runs compare the
    // same work.
    std::mt19937 random(42);
    std::string text;
    // The loop can overshoot by one step. Its longest step is "function" (8) plus a five-digit
    // number, 13 characters, added when the text is at most size - 1 long. The end is therefore at
    // most size + 12, and the 16 spare bytes avoid a reallocation.
    text.reserve(size + 16);
    while (text.size() < size) {
        text += words[random() % std::size(words)];
        // About one word in four is followed by a number instead of a space, which keeps the text
        // from being too repetitive to resemble code.
        text += random() % 4 == 0 ? std::to_string(random() % 100000) : " ";
    }
    text.resize(size);
    return text;
}

// Contents are only 2 to 6 bytes ("x0" to "x19999"), so the time goes into the index rather than
// the data. The package is built before the loop and is not timed, while destroying each opened
// package is, since it leaves scope inside the loop.
void open_package_20000_entries(benchmark::State& state) {
    std::vector<BuildInput> inputs;
    for (int i = 0; i < 20000; ++i) {
        inputs.push_back(
            {"/app/assets/chunk-" + std::to_string(i) + ".js", "x" + std::to_string(i), false});
    }
    const BenchPackage file(build_package_bytes(std::move(inputs), {}));
    for (auto _ : state) {
        auto package = open_package(file.path());
        if (!package || package->files.size() != 20000) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(package);
    }
}
BENCHMARK(open_package_20000_entries)->Unit(benchmark::kMillisecond);

void unscramble_bytes(benchmark::State& state) {
    std::string buffer(static_cast<std::size_t>(state.range(0)), 'a');
    for (auto _ : state) {
        // The same buffer goes in again each time without being refilled, so that no refill is
        // timed.
        unscramble(buffer, 13);
        benchmark::DoNotOptimize(buffer.data());
        // Makes the compiler assume that memory is read here, so the writes to the buffer cannot
        // be dropped as unused.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// 65,536 and 16,777,216 bytes, the same sizes as memcpy_bytes, so the two results pair up line by
// line.
BENCHMARK(unscramble_bytes)->Arg(64 << 10)->Arg(16 << 20);

void memcpy_bytes(benchmark::State& state) {
    std::string source(static_cast<std::size_t>(state.range(0)), 'a');
    std::string target(source.size(), 'b');
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(memcpy_bytes)->Arg(64 << 10)->Arg(16 << 20);

// 5 * 1,048,576 = 5,242,880 bytes of uncompressed text.
constexpr std::size_t large_file_size = 5 << 20;

// Built on the first call and then shared by both gzip benchmarks, so they decompress the same
// text. Both call it before their loops, which keeps the generation out of the timing.
const std::string& large_content() {
    static const std::string content = text_like(large_file_size);
    return content;
}

void read_file_content_5mib_gzip(benchmark::State& state) {
    const BenchPackage file(build_package_bytes({{"/app/big.js", large_content(), true}}, {}));
    auto package = open_package(file.path());
    if (!package) {
        state.SkipWithError("open failed");
        return;
    }
    // Looked up once before the loop, so the timing covers reading the entry and not finding it.
    const PackageEntry& entry = *find_entry(*package, "/app/big.js");
    for (auto _ : state) {
        auto content = read_file_content(*package, entry);
        if (!content || content->size() != large_file_size) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(content);
    }
    // The compressed size, for working out the ratio. The throughput below counts uncompressed
    // bytes instead, as zlib_inflate_5mib does.
    state.counters["stored_bytes"] = static_cast<double>(entry.length);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * large_file_size);
}
BENCHMARK(read_file_content_5mib_gzip)->Unit(benchmark::kMillisecond);

// The floor: zlib alone, gzip wrapper and checksum included, into a buffer of the right size.
void zlib_inflate_5mib(benchmark::State& state) {
    const std::string stored = gzip_bytes(large_content());
    std::string output(large_file_size, '\0');
    for (auto _ : state) {
        z_stream stream{};
        // MAX_WBITS is 15, and adding 16 makes zlib expect a gzip header and trailer instead of
        // its own format. Setup and inflateEnd sit inside the loop, so each pass pays for a fresh
        // decoder.
        inflateInit2(&stream, MAX_WBITS + 16);
        // next_in is not a pointer to const by default, hence the cast; inflate only reads the
        // input.
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stored.data()));
        stream.avail_in = static_cast<uInt>(stored.size());
        stream.next_out = reinterpret_cast<Bytef*>(output.data());
        stream.avail_out = static_cast<uInt>(output.size());
        // With all the input and room for the whole output, one Z_FINISH call can reach the end.
        // Another result means truncated or damaged data, or a buffer that is too small.
        if (inflate(&stream, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate failed");
        inflateEnd(&stream);
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * large_file_size);
}
BENCHMARK(zlib_inflate_5mib)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
