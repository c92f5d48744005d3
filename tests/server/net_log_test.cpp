/*
 * Checks how outbound connection attempts are recorded: each as a line on standard error that
 * starts with NET-ATTEMPT and, once start_attempt_log has put a path into the context, as the same
 * line without that prefix in net-attempts.log. A test makes a temporary folder and a context of
 * its own, points standard error at a file or a broken pipe, records attempts and reads the
 * results back. Standard error belongs to the whole process, so a test has to put it back before
 * the next one starts.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/context.hpp"
#include "server/net_log.hpp"
#include "support/temp_dir.hpp"

namespace kestrane::server {
namespace {

using test::read_file;
using test::TempDir;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Sends standard error to a file while it lives.
class StderrCapture {
  public:
    // saved_ is declared before path_, so the real standard error is already duplicated when the
    // body overwrites its descriptor. After dup2 the file stays open through STDERR_FILENO, so fd
    // itself can be closed.
    explicit StderrCapture(const std::filesystem::path& file)
        : saved_(::dup(STDERR_FILENO)), path_(file) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    std::string finish() {
        restore();
        return read_file(path_);
    }

  private:
    // Runs from finish() and again from the destructor. The first run sets saved_ to -1, so the
    // second returns early instead of restoring from, or closing, a descriptor number that may
    // belong to something else by then.
    void restore() {
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    int saved_;
    std::filesystem::path path_;
};

TEST(AttemptLog, StartEmptiesAnEarlierLogAndRecordsAppendWholeLines) {
    TempDir dir;
    // The old line has to be there first: the empty read below then shows that the start truncated
    // the log.
    const auto log = dir.write("net-attempts.log", "window\thttp://old.invalid/\n");
    ServerContext context;
    start_attempt_log(context, dir.path());
    EXPECT_EQ(read_file(log), "");

    StderrCapture capture(dir.path() / "stderr.txt");
    record_net_attempt(context, "window", "http://a.invalid/x");
    record_net_attempt(context, "assistant", "https://b.invalid:443/v1/messages");
    const std::string err = capture.finish();

    EXPECT_EQ(read_file(log),
              "window\thttp://a.invalid/x\nassistant\thttps://b.invalid:443/v1/messages\n");
    EXPECT_EQ(err,
              "NET-ATTEMPT window\thttp://a.invalid/x\n"
              "NET-ATTEMPT assistant\thttps://b.invalid:443/v1/messages\n");
}

TEST(AttemptLog, WithoutTheOfflineTestOnlyStandardErrorIsWritten) {
    TempDir dir;
    const auto log = dir.write("net-attempts.log", "window\tkept\n");
    ServerContext context;  // no start_attempt_log: no path
    StderrCapture capture(dir.path() / "stderr.txt");
    record_net_attempt(context, "window", "x.invalid:443");
    EXPECT_EQ(capture.finish(), "NET-ATTEMPT window\tx.invalid:443\n");
    EXPECT_EQ(read_file(log), "window\tkept\n");
}

TEST(AttemptLog, ALogDeletedDuringTheRunIsCreatedAgain) {
    TempDir dir;
    ServerContext context;
    start_attempt_log(context, dir.path());
    StderrCapture capture(dir.path() / "stderr.txt");
    record_net_attempt(context, "window", "first.invalid:443");
    // A descriptor kept open since the start would go on writing to the removed file, and nothing
    // would reappear at the path. The first record is lost with the old file, so only the second
    // is expected.
    std::filesystem::remove(dir.path() / "net-attempts.log");
    record_net_attempt(context, "window", "second.invalid:443");
    EXPECT_EQ(read_file(dir.path() / "net-attempts.log"), "window\tsecond.invalid:443\n");
}

TEST(AttemptLog, AnUnwritableFolderStillStoresThePath) {
    TempDir dir;
    ServerContext context;
    start_attempt_log(context, dir.path() / "missing");
    StderrCapture capture(dir.path() / "stderr.txt");
    ASSERT_TRUE(context.attempt_log.value.has_value());
    EXPECT_EQ(*context.attempt_log.value, dir.path() / "missing" / "net-attempts.log");
    record_net_attempt(context, "window", "a.invalid:1");  // nothing to write to; must not fail
}

TEST(AttemptLog, TargetsAreCutAfter300CharactersWithoutSplittingOne) {
    TempDir dir;
    ServerContext context;
    start_attempt_log(context, dir.path());
    // The fixed part is 17 characters long, so the target has 400 and loses its last 100.
    const std::string ascii = "http://a.invalid/" + std::string(400 - 17, 'x');
    std::string euros;  // "€" is three bytes
    for (int i = 0; i < 400; ++i) euros += "\xE2\x82\xAC";
    // The euro sign is character 300 but fills bytes 300 to 302. A cut after 300 bytes would keep
    // only its first byte; a cut after 300 characters keeps it whole and drops just "zzz".
    const std::string mixed = std::string(299, 'y') + "\xE2\x82\xAC" + "zzz";
    const std::string exactly = std::string(300, 'w');
    StderrCapture capture(dir.path() / "stderr.txt");

    record_net_attempt(context, "window", ascii);
    record_net_attempt(context, "window", euros);
    record_net_attempt(context, "window", mixed);
    record_net_attempt(context, "window", exactly);

    const auto lines = lines_of(read_file(dir.path() / "net-attempts.log"));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "window\t" + ascii.substr(0, 300));
    // 300 characters of three bytes each are 900 of the 1200 bytes.
    EXPECT_EQ(lines[1], "window\t" + euros.substr(0, 900));
    EXPECT_EQ(lines[2], "window\t" + std::string(299, 'y') + "\xE2\x82\xAC");
    EXPECT_EQ(lines[3], "window\t" + exactly);
}

TEST(AttemptLog, AStandardErrorPipeWithoutReaderDoesNotEndTheProgram) {
    TempDir dir;
    ServerContext context;
    start_attempt_log(context, dir.path());
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    ::close(pipe_ends[0]);  // nobody reads: a write raises SIGPIPE unless it is kept away
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(pipe_ends[1], STDERR_FILENO);
    ::close(pipe_ends[1]);
    // The write to standard error fails here, yet the line must still reach the log file.
    record_net_attempt(context, "window", "gone.invalid:443");
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    EXPECT_EQ(read_file(dir.path() / "net-attempts.log"), "window\tgone.invalid:443\n");
}

TEST(AttemptLog, ConcurrentRecordersNeverInterleaveLines) {
    TempDir dir;
    ServerContext context;
    start_attempt_log(context, dir.path());
    StderrCapture capture(dir.path() / "stderr.txt");

    constexpr int thread_count = 16;
    constexpr int lines_per_thread = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([&context, t] {
            // Long lines (300 characters of target) make a torn write likely if locking is wrong.
            const std::string target(300, static_cast<char>('A' + t));
            for (int i = 0; i < lines_per_thread; ++i)
                record_net_attempt(context, "window", target);
        });
    }
    for (auto& thread : threads) thread.join();
    // Standard error is put back only after the join; earlier, late records would miss the
    // captured file.
    const std::string err = capture.finish();

    std::set<std::string> expected;
    for (int t = 0; t < thread_count; ++t) {
        expected.insert("window\t" + std::string(300, static_cast<char>('A' + t)));
    }
    // An ASSERT macro leaves with a plain return, so this lambda must return void. Each output
    // needs 16 * 50 = 800 lines, and each line, less its prefix, must equal one thread's complete
    // line; two writes run together would give a wrong length or mixed letters.
    const auto check = [&](const std::vector<std::string>& lines, std::string_view prefix) {
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(thread_count * lines_per_thread));
        for (const auto& line : lines) {
            ASSERT_TRUE(line.starts_with(prefix)) << line;
            ASSERT_TRUE(expected.contains(line.substr(prefix.size()))) << line;
        }
    };
    check(lines_of(read_file(dir.path() / "net-attempts.log")), "");
    check(lines_of(err), "NET-ATTEMPT ");
}

}  // namespace
}  // namespace kestrane::server
