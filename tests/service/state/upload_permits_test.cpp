#include "service/state/upload_permits.h"

#include <vector>

#include <gtest/gtest.h>

#include "platform/fs/temp_folder.h"
#include "test_service.h"

namespace mirn::service {
namespace {

using mirn::testing::exists_no_follow;
using mirn::testing::TempFolder;
using service::testing::make_test_service;

TEST(UploadChunkPermit, RefusesByScopeAndGivesTheGlobalPermitBack) {
  auto test = make_test_service();
  auto& service = *test.state;
  UploadRecordData upload;

  auto first = acquire_upload_chunk_permit(service, upload);
  ASSERT_TRUE(first);
  auto busy = acquire_upload_chunk_permit(service, upload);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), ChunkPermitScope::upload);
  EXPECT_EQ(service.limits.chunk_write_permits->available_permits(), 7u);

  // Shared between request and chunk task: both permits return with the last holder.
  UploadChunkPermit shared = std::make_shared<const ChunkPermitPair>(std::move(*first));
  auto copy = shared;
  shared.reset();
  EXPECT_EQ(upload.chunk_gate->available_permits(), 0u);
  copy.reset();
  EXPECT_EQ(upload.chunk_gate->available_permits(), 1u);
  EXPECT_EQ(service.limits.chunk_write_permits->available_permits(), 8u);

  std::vector<async::Permit> all;
  while (auto permit = service.limits.chunk_write_permits->try_acquire()) all.push_back(std::move(*permit));
  auto global = acquire_upload_chunk_permit(service, upload);
  ASSERT_FALSE(global);
  EXPECT_EQ(global.error(), ChunkPermitScope::global);
  EXPECT_EQ(upload.chunk_gate->available_permits(), 1u) << "the gate was never touched";
}

TEST(DiscardPartialFile, DeletesThroughTheHandleAndReturnsThePermits) {
  TempFolder temp;
  auto file = platform::OpenFile::create_new(temp.at("u.part"));
  ASSERT_TRUE(file);
  std::shared_ptr<platform::OpenFile> partial = std::move(*file);
  // Moved by someone else: the handle still finds it.
  ASSERT_EQ(::rename(temp.at("u.part").c_str(), temp.at("moved.part").c_str()), 0);

  auto gate = async::Semaphore::create(1);
  auto io = async::Semaphore::create(4);
  auto outcome = discard_partial_file(temp.at("u.part"), *gate->try_acquire(), *io->try_acquire(), partial);
  EXPECT_TRUE(outcome);
  EXPECT_FALSE(exists_no_follow(temp.at("moved.part")));
  EXPECT_EQ(gate->available_permits(), 1u);
  EXPECT_EQ(io->available_permits(), 4u);
}

}  // namespace
}  // namespace mirn::service
