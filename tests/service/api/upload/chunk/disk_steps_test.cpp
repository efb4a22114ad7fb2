#include "service/api/upload/chunk/disk_steps.h"

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "service/api/common/upload_limits.h"
#include "service/api/upload/upload_fixture.h"

namespace mirn::api {
namespace {

using testing::bytes_of;
using testing::read_whole_file;

class ChunkWriterTest : public ::testing::Test {
 protected:
  // One chunk through the steps in the order a chunk's task takes them, cut
  // back after any stop.
  ChunkWriteOutcome write(std::uint64_t offset, std::string_view chunk, const UploadFolders& folders) {
    auto outcome = [&] {
      if (auto stop = check_before_chunk(folders, *file, chunk.size(), cancel)) return *stop;
      if (auto stop = write_chunk_piece(*file, offset, bytes_of(chunk), cancel)) return *stop;
      return flush_chunk(*file, cancel);
    }();
    if (outcome != ChunkWriteOutcome::written) cut_back_chunk(*file, offset);
    return outcome;
  }
  ChunkWriteOutcome write(std::uint64_t offset, std::string_view chunk) {
    return write(offset, chunk, inbox.folders());
  }
  std::uint64_t length() const { return std::filesystem::file_size(inbox.partial_path()); }

  testing::InboxFixture inbox;
  std::unique_ptr<platform::OpenFile> file = inbox.new_partial();
  std::atomic<bool> cancel{false};
};

TEST_F(ChunkWriterTest, WritesChunksAtTheirOffsets) {
  EXPECT_EQ(write(0, "hello "), ChunkWriteOutcome::written);
  EXPECT_EQ(write(6, "world"), ChunkWriteOutcome::written);
  EXPECT_EQ(read_whole_file(inbox.partial_path()), "hello world");
}

TEST_F(ChunkWriterTest, KeepsTheDiskReserveToTheByte) {
  ASSERT_EQ(write(0, "abc"), ChunkWriteOutcome::written);

  inbox.free_bytes = 4 + upload_limits::disk_reserve - 1;
  EXPECT_EQ(write(3, "defg"), ChunkWriteOutcome::failed);
  EXPECT_EQ(length(), 3u);

  inbox.free_bytes = 4 + upload_limits::disk_reserve;
  EXPECT_EQ(write(3, "defg"), ChunkWriteOutcome::written);
  EXPECT_EQ(read_whole_file(inbox.partial_path()), "abcdefg");
}

TEST_F(ChunkWriterTest, UnknownFreeSpaceRefusesTheChunk) {
  inbox.folders().free_space = [](std::string_view) -> std::expected<std::uint64_t, std::error_code> {
    return std::unexpected(std::make_error_code(std::errc::io_error));
  };
  EXPECT_EQ(write(0, "abc"), ChunkWriteOutcome::failed);
  EXPECT_EQ(length(), 0u);
}

TEST_F(ChunkWriterTest, CancelledUploadWritesNothing) {
  ASSERT_EQ(write(0, "abc"), ChunkWriteOutcome::written);
  cancel = true;
  EXPECT_EQ(write(3, "def"), ChunkWriteOutcome::cancelled);
  EXPECT_EQ(length(), 3u);
}

TEST_F(ChunkWriterTest, StopsWhenTheWorkFolderWasReplaced) {
  ASSERT_EQ(write(0, "abc"), ChunkWriteOutcome::written);
  std::filesystem::rename(inbox.work_path(), inbox.temp().at("moved-away"));
  std::filesystem::create_directory(inbox.work_path());
  EXPECT_EQ(write(3, "def"), ChunkWriteOutcome::failed);
  EXPECT_EQ(std::filesystem::file_size(inbox.temp().at("moved-away/u1.part")), 3u);
}

TEST_F(ChunkWriterTest, StopsWhenThePartialFileLeftTheWorkFolder) {
  ASSERT_EQ(write(0, "abc"), ChunkWriteOutcome::written);
  std::filesystem::rename(inbox.partial_path(), inbox.inbox_path() + "/escaped.part");
  EXPECT_EQ(write(3, "def"), ChunkWriteOutcome::failed);
  EXPECT_EQ(read_whole_file(inbox.inbox_path() + "/escaped.part"), "abc");
}

TEST_F(ChunkWriterTest, StopsWithoutAWorkFolderOrInboxPath) {
  auto folders = inbox.folders();
  folders.work.reset();
  EXPECT_EQ(write(0, "abc", folders), ChunkWriteOutcome::failed);
  folders = inbox.folders();
  folders.inbox_path.reset();
  EXPECT_EQ(write(0, "abc", folders), ChunkWriteOutcome::failed);
  EXPECT_EQ(length(), 0u);
}

TEST_F(ChunkWriterTest, AWriteThatFailsHalfWayIsCutBackToItsOffset) {
  ASSERT_EQ(write(0, "abc"), ChunkWriteOutcome::written);
  // A file-size limit of 5 bytes lets the write put 2 bytes, then fail.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  small.rlim_cur = 5;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto outcome = write(3, "defghi");
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(outcome, ChunkWriteOutcome::failed);
  EXPECT_EQ(read_whole_file(inbox.partial_path()), "abc");
}

}  // namespace
}  // namespace mirn::api
