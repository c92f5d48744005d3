#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "base/file_descriptor.hpp"
#include "support/temp_dir.hpp"

namespace kestrane::base {
namespace {

// A pipe takes 64 KiB at a time, so a larger text crosses it only in short reads and writes.
TEST(FileDescriptor, WholeTextCrossesAPipeInShortPieces) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    FileDescriptor reader(ends[0]);
    FileDescriptor writer(ends[1]);
    std::string text(1 << 20, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7 % 251);

    std::thread feeder([&] {
        EXPECT_TRUE(write_all(writer.get(), text));
        EXPECT_EQ(writer.close(), 0);
    });
    const auto received = read_whole_file(reader.get());
    feeder.join();
    ASSERT_TRUE(received);
    EXPECT_EQ(*received, text);
}

TEST(FileDescriptor, OpensCloseOnExecAndReportsFailures) {
    const FileDescriptor file = open_file("/dev/null", O_RDONLY);
    ASSERT_TRUE(file.valid());
    EXPECT_NE(::fcntl(file.get(), F_GETFD) & FD_CLOEXEC, 0);

    EXPECT_FALSE(open_file("/nonexistent.invalid/file", O_RDONLY).valid());
    EXPECT_EQ(read_whole_file(-1).error(), EBADF);
    EXPECT_EQ(write_all(-1, "x").error(), EBADF);
}

TEST(FileDescriptor, MovingHandsTheDescriptorOverAndClosesOnce) {
    FileDescriptor first = open_file("/dev/null", O_RDONLY);
    const int fd = first.get();
    FileDescriptor second = std::move(first);
    EXPECT_FALSE(first.valid());  // NOLINT(bugprone-use-after-move): the moved-from state
    EXPECT_EQ(second.get(), fd);
    second = FileDescriptor();
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // closed by the assignment
}

// A FIFO without a writer would hold its opener for good; a folder or a device is no file to read.
TEST(FileDescriptor, ReadRegularFileTakesOnlyRegularFiles) {
    const test::TempDir dir;
    const auto fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    EXPECT_EQ(read_regular_file(dir.write("a.txt", std::string(100'000, 'a'))),
              std::string(100'000, 'a'));
    EXPECT_EQ(read_regular_file(dir.write("empty.txt", "")), "");
    for (const auto& other :
         {dir.path(), dir.path() / "missing", std::filesystem::path("/dev/null")}) {
        EXPECT_EQ(read_regular_file(other), std::nullopt) << other;
    }
    auto from_fifo = std::async(std::launch::async, [&fifo] { return read_regular_file(fifo); });
    if (from_fifo.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "opening a FIFO without a writer waited for one";
        const FileDescriptor writer = open_file(fifo, O_WRONLY);  // lets the opener go
    }
    EXPECT_EQ(from_fifo.get(), std::nullopt);
}

// The package is opened again for each processor: the new descriptor must read the very file
// the first one reads, even once its name has gone to another file, and be an open file of its
// own (its own offset) rather than a duplicate.
TEST(FileDescriptor, ReopenedForReadingReadsTheSameFileOnItsOwn) {
    test::TempDir folder;
    const auto path = folder.write("package", "first bytes");
    FileDescriptor original = open_for_reading(path);
    ASSERT_TRUE(original.valid());
    std::filesystem::rename(path, folder.path() / "moved");
    (void)folder.write("package", "another file");

    FileDescriptor reopened = reopen_for_reading(original.get());
    ASSERT_TRUE(reopened.valid());
    EXPECT_NE(::fcntl(reopened.get(), F_GETFD) & FD_CLOEXEC, 0);
    char first[5] = {};
    ASSERT_EQ(::read(original.get(), first, sizeof first), 5);
    EXPECT_EQ(read_whole_file(reopened.get()), "first bytes");  // from its own start

    EXPECT_FALSE(reopen_for_reading(-1).valid());
}

}  // namespace
}  // namespace kestrane::base
