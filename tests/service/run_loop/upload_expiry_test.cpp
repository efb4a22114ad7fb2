#include "service/run_loop/upload_expiry.h"

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "async/guarded_testing.h"
#include "platform/fs/temp_folder.h"
#include "service/state/journal.h"
#include "service/state/service_state.h"
#include "service/state/test_service.h"

namespace mirn::service {

using async::testing::held;
namespace {

using namespace std::chrono_literals;
using mirn::testing::exists_no_follow;
using mirn::testing::TempFolder;
using service::testing::make_test_service;
using service::testing::run_async;
using service::testing::TestService;

class UploadExpiryTest : public ::testing::Test {
 protected:
  ~UploadExpiryTest() override { pool_.join(); }

  // An incomplete upload with a real partial file, its journal record and
  // its inbox reservation (one file slot and the bytes received).
  std::shared_ptr<UploadRecord> add_upload(const std::string& id, std::uint64_t offset) {
    UploadRecordData data;
    data.upload_id = id;
    data.session_id = "session";
    data.name = id + ".bin";
    data.partial_path = temp_.at(id + ".part");
    data.transfer_id = "transfer-" + id;
    data.created_at = test_.clock->monotonic_now();
    data.last_progress_at = data.created_at;
    auto file = platform::OpenFile::create_new(data.partial_path);
    EXPECT_TRUE(file);
    if (file) data.partial_file = std::move(*file);
    data.total_bytes = 100;
    data.offset = offset;
    auto record = std::make_shared<UploadRecord>(std::move(data));
    (*held(service().uploads))[id] = record;
    run_async(start_transfer(service(), "transfer-" + id, "session", TransferDirection::upload, id + ".bin", 100));
    auto usage = held(service().inbox_usage);
    usage->reserved_files += 1;
    usage->reserved_bytes += offset;
    return record;
  }

  void expire() { run_async(expire_stale_uploads(service(), pool_.get_executor())); }

  TransferState journal_state(const std::string& id) {
    for (const auto& record : *held(service().journal)) {
      if (record.id == "transfer-" + id) return record.state;
    }
    ADD_FAILURE() << "no journal record for " << id;
    return TransferState::failed;
  }

  ServiceState& service() { return *test_.state; }

  TempFolder temp_;
  TestService test_ = make_test_service();
  boost::asio::thread_pool pool_{2};
};

TEST_F(UploadExpiryTest, StalledUploadExpiresAtEighteenHundredSecondsNotBefore) {
  auto upload = add_upload("stalled", 40);
  test_.clock->advance(1'799s + 900ms);
  expire();
  EXPECT_EQ(held(service().uploads)->count("stalled"), 1u) << "1,799.9 s without progress survives";
  EXPECT_EQ(journal_state("stalled"), TransferState::active);

  test_.clock->advance(100ms);
  expire();
  EXPECT_EQ(held(service().uploads)->count("stalled"), 0u);
  EXPECT_TRUE(held(*upload)->removed);
  EXPECT_TRUE(held(*upload)->cancel_flag->load()) << "a chunk write still running must give up";
  const auto record = held(service().journal)->back();
  EXPECT_EQ(record.state, TransferState::expired);
  EXPECT_EQ(record.transferred_bytes, 40u) << "the bytes already received";
  EXPECT_EQ(*held(service().inbox_usage), InboxUsage{}) << "slot and bytes given back exactly once";
  // The discard has ended when the runtime ran out of work.
  EXPECT_FALSE(exists_no_follow(temp_.at("stalled.part")));
}

TEST_F(UploadExpiryTest, UploadWithRecentProgressExpiresAfterADayInAll) {
  auto upload = add_upload("old", 0);
  test_.clock->advance(86'399s);
  held(*upload)->last_progress_at = test_.clock->monotonic_now();
  expire();
  EXPECT_EQ(journal_state("old"), TransferState::active);

  test_.clock->advance(1s);
  held(*upload)->last_progress_at = test_.clock->monotonic_now();
  expire();
  EXPECT_EQ(journal_state("old"), TransferState::expired);
  EXPECT_FALSE(exists_no_follow(temp_.at("old.part")));
}

TEST_F(UploadExpiryTest, OnlyStaleUploadsGoAndOneAlreadyRemovedIsLeftToItsRemover) {
  add_upload("fresh", 0);
  auto taken = add_upload("taken", 0);
  add_upload("stale", 0);
  test_.clock->advance(1'800s);
  held(*held(service().uploads)->at("fresh"))->last_progress_at = test_.clock->monotonic_now();
  // Another path (cancel, a session's end) has marked it and will end it.
  held(*taken)->removed = true;
  expire();
  EXPECT_EQ(journal_state("fresh"), TransferState::active);
  EXPECT_EQ(journal_state("taken"), TransferState::active);
  EXPECT_EQ(journal_state("stale"), TransferState::expired);
  EXPECT_TRUE(exists_no_follow(temp_.at("fresh.part")));
  EXPECT_TRUE(exists_no_follow(temp_.at("taken.part")));
  EXPECT_FALSE(exists_no_follow(temp_.at("stale.part")));
  EXPECT_EQ(held(service().inbox_usage)->reserved_files, 2u);
}

TEST_F(UploadExpiryTest, PartialFileWaitsForAChunkThatIsStillBeingWritten) {
  auto upload = add_upload("busy", 8);
  auto chunk = held(*upload)->chunk_gate->try_acquire();
  ASSERT_TRUE(chunk);
  test_.clock->advance(1'800s);
  boost::asio::io_context io;
  boost::asio::co_spawn(io, expire_stale_uploads(service(), pool_.get_executor()), boost::asio::detached);
  // Runs until only the discard is left, waiting for the chunk gate.
  while (io.poll() > 0) {
  }
  EXPECT_EQ(journal_state("busy"), TransferState::expired);
  EXPECT_TRUE(exists_no_follow(temp_.at("busy.part"))) << "deleted only after the chunk has ended";
  chunk.reset();
  io.restart();
  io.run();
  EXPECT_FALSE(exists_no_follow(temp_.at("busy.part")));
}

}  // namespace
}  // namespace mirn::service
