#include "service/api/download/download_body.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "async/watch.h"
#include "platform/fs/open_file.h"
#include "support/manual_clock.h"

namespace mirn::api {
namespace {

using mirn::testing::ManualClock;
namespace asio = boost::asio;
using namespace std::chrono_literals;

struct FinishCall {
  std::uint64_t bytes;
  DownloadEnd end;
};

class RecordingLedger final : public DownloadLedger {
 public:
  asio::awaitable<void> record_progress(const std::string& lease_id, std::uint64_t bytes) override {
    EXPECT_EQ(lease_id, "lease-1");
    progress.push_back(bytes);
    co_return;
  }
  asio::awaitable<void> finish(const std::string& lease_id, std::uint64_t bytes, DownloadEnd end) override {
    EXPECT_EQ(lease_id, "lease-1");
    finished.push_back({bytes, end});
    co_return;
  }
  void finish_detached(std::string lease_id, std::uint64_t bytes) override {
    EXPECT_EQ(lease_id, "lease-1");
    detached.push_back(bytes);
  }

  std::vector<std::uint64_t> progress;
  std::vector<FinishCall> finished;
  std::vector<std::uint64_t> detached;
};

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7) % 251);
  return bytes;
}

class DownloadBodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder_template[] = "/tmp/mirn-download-body-XXXXXX";
    ASSERT_NE(::mkdtemp(folder_template), nullptr);
    folder_ = folder_template;
  }
  void TearDown() override {
    pool_.join();
    std::filesystem::remove_all(folder_);
  }

  std::shared_ptr<const platform::OpenFile> write_file(const std::string& contents) {
    path_ = folder_ / "data.bin";
    std::ofstream(path_, std::ios::binary) << contents;
    auto file = platform::OpenFile::open_regular_for_reading(path_.string());
    EXPECT_TRUE(file.has_value());
    return std::shared_ptr<const platform::OpenFile>(std::move(*file));
  }

  std::unique_ptr<DownloadBody> make_body(std::shared_ptr<const platform::OpenFile> file, std::uint64_t start,
                                          std::uint64_t total, asio::any_io_executor pool) {
    auto [sender, receiver] = async::make_watch(false);
    cancel_ = std::make_unique<async::WatchSender<bool>>(std::move(sender));
    auto permit = permits_->try_acquire();
    EXPECT_TRUE(permit.has_value());
    DownloadLeaseGuard guard("lease-1", clock_->monotonic_now(), std::move(receiver), std::move(*permit), ledger_);
    return std::make_unique<DownloadBody>(std::move(guard), std::move(file), start, total, std::move(pool), clock_);
  }

  using Batch = std::vector<std::string>;

  // Copies the pieces: they are valid only until the next poll. The body's
  // stop watch keeps the context busy, so it runs until the pieces are there.
  [[nodiscard]] std::expected<Batch, boost::system::error_code> next(DownloadBody& body) {
    std::optional<std::expected<Batch, boost::system::error_code>> out;
    asio::co_spawn(io_, body.next_pieces(), [&](std::exception_ptr error, auto pieces) {
      if (error) std::rethrow_exception(error);
      if (!pieces) {
        out.emplace(std::unexpected(pieces.error()));
        return;
      }
      Batch copies;
      for (const auto& piece : *pieces) copies.emplace_back(static_cast<const char*>(piece.data()), piece.size());
      out.emplace(std::move(copies));
    });
    io_.restart();
    while (!out) io_.run_one();
    return std::move(*out);
  }

  // The bytes of the next batch, which must not fail.
  std::string next_bytes(DownloadBody& body) {
    auto pieces = next(body);
    EXPECT_TRUE(pieces.has_value());
    std::string bytes;
    if (pieces)
      for (const auto& piece : *pieces) bytes += piece;
    return bytes;
  }

  // Every piece until the end or an error; the error, if any, is returned.
  boost::system::error_code drain(DownloadBody& body, std::string& received) {
    for (;;) {
      auto pieces = next(body);
      if (!pieces) return pieces.error();
      if (pieces->empty()) return {};
      for (const auto& piece : *pieces) received += piece;
    }
  }

  std::filesystem::path folder_;
  std::filesystem::path path_;
  asio::io_context io_;
  asio::thread_pool pool_{2};
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<RecordingLedger> ledger_ = std::make_shared<RecordingLedger>();
  std::shared_ptr<async::Semaphore> permits_ = async::Semaphore::create(12);
  std::unique_ptr<async::WatchSender<bool>> cancel_;
};

TEST_F(DownloadBodyTest, WholeFileArrivesInBoundedPiecesAndEndsComplete) {
  const std::string contents = pattern(1'000'000);
  auto body = make_body(write_file(contents), 0, contents.size(), pool_.get_executor());
  std::string received;
  std::size_t pieces = 0;
  for (;;) {
    auto batch = next(*body);
    ASSERT_TRUE(batch.has_value());
    if (batch->empty()) break;
    EXPECT_LE(batch->size(), kDownloadPiecesPerWrite);
    for (const auto& piece : *batch) {
      EXPECT_LE(piece.size(), kDownloadReadSize);
      received += piece;
      ++pieces;
    }
  }
  EXPECT_EQ(received, contents);
  EXPECT_GE(pieces, 4u);
  EXPECT_EQ(ledger_->progress.back(), contents.size());
  ASSERT_EQ(ledger_->finished.size(), 1u);
  EXPECT_EQ(ledger_->finished[0].end, DownloadEnd::complete);
  EXPECT_EQ(ledger_->finished[0].bytes, contents.size());
  EXPECT_EQ(permits_->available_permits(), 12u);  // the permit left with the guard
  EXPECT_TRUE(next(*body)->empty());              // later polls report the end at once
  body.reset();
  EXPECT_TRUE(ledger_->detached.empty());
}

TEST_F(DownloadBodyTest, SpanInsideTheFile) {
  const std::string contents = pattern(1000);
  auto body = make_body(write_file(contents), 990, 10, pool_.get_executor());
  std::string received;
  EXPECT_FALSE(drain(*body, received));
  EXPECT_EQ(received, contents.substr(990));
  EXPECT_EQ(ledger_->finished.at(0).end, DownloadEnd::complete);
}

TEST_F(DownloadBodyTest, CancelStopsWithinOnePiece) {
  const std::string contents = pattern(1'000'000);
  auto body = make_body(write_file(contents), 0, contents.size(), pool_.get_executor());
  const std::size_t handed_on = next_bytes(*body).size();
  cancel_->send(true);
  const auto stopped = next(*body);
  ASSERT_FALSE(stopped.has_value());
  ASSERT_EQ(ledger_->finished.size(), 1u);
  EXPECT_EQ(ledger_->finished[0].end, DownloadEnd::cancelled);
  EXPECT_EQ(ledger_->finished[0].bytes, handed_on);
}

TEST_F(DownloadBodyTest, LifetimeEndsTheDownloadAsExpired) {
  const std::string contents = pattern(6 * kDownloadReadSize);
  auto body = make_body(write_file(contents), 0, contents.size(), pool_.get_executor());
  std::size_t handed_on = next_bytes(*body).size();
  clock_->advance(21'599s);
  handed_on += next_bytes(*body).size();
  clock_->advance(1s);
  EXPECT_FALSE(next(*body).has_value());
  EXPECT_EQ(ledger_->finished.at(0).end, DownloadEnd::expired);
  EXPECT_EQ(ledger_->finished.at(0).bytes, handed_on);
  EXPECT_LT(handed_on, contents.size());
}

TEST_F(DownloadBodyTest, TruncatedFileFailsWithTheBytesRead) {
  // Cut past every piece asked for until the first poll returns (the reads
  // ahead, and those queued after it took its pieces), so the outcome does
  // not depend on timing; the piece cut short is still sent.
  const std::size_t kept = (kDownloadReadsAhead + kDownloadPiecesPerWrite) * kDownloadReadSize + 100'000;
  const std::string contents = pattern(kept + 500'000);
  auto body = make_body(write_file(contents), 0, contents.size(), pool_.get_executor());
  std::string received = next_bytes(*body);
  std::filesystem::resize_file(path_, kept);
  const auto error = drain(*body, received);
  EXPECT_TRUE(error);  // the reply is short: the connection must not be reused
  EXPECT_EQ(received, contents.substr(0, kept));
  ASSERT_EQ(ledger_->finished.size(), 1u);
  EXPECT_EQ(ledger_->finished[0].end, DownloadEnd::failed);
  EXPECT_EQ(ledger_->finished[0].bytes, kept);
}

TEST_F(DownloadBodyTest, DroppedBodyEndsItsLeaseAsCancelledOnItsOwn) {
  const std::string contents = pattern(6 * kDownloadReadSize);
  auto body = make_body(write_file(contents), 0, contents.size(), pool_.get_executor());
  const std::size_t handed_on = next_bytes(*body).size();
  body.reset();
  pool_.join();  // the read started ahead finishes on its own
  EXPECT_TRUE(ledger_->finished.empty());
  ASSERT_EQ(ledger_->detached.size(), 1u);
  EXPECT_EQ(ledger_->detached[0], handed_on);
  EXPECT_EQ(permits_->available_permits(), 12u);
}

// What ends a download while its read still waits in the pool: the read
// runs later, with its file and buffer still alive.
enum class StopCause { cancel_sent, lease_removed, lifetime_ran_out };

struct StopCase {
  const char* name;
  StopCause cause;
  DownloadEnd end;
};

class DownloadBodyStopTest : public DownloadBodyTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(DownloadBodyStopTest, StopWinsWhileTheReadWaitsInThePool) {
  const std::string contents = pattern(100'000);
  asio::thread_pool busy_pool(1);
  std::promise<void> release;
  asio::post(busy_pool, [gate = release.get_future()]() mutable { gate.wait(); });
  auto body = make_body(write_file(contents), 0, contents.size(), busy_pool.get_executor());
  // The lifetime timer is set from the injected clock at the first poll.
  if (GetParam().cause == StopCause::lifetime_ran_out) clock_->advance(kDownloadLifetime - 1ms);

  std::optional<std::expected<std::span<const asio::const_buffer>, boost::system::error_code>> out;
  asio::co_spawn(io_, body->next_pieces(), [&](std::exception_ptr error, auto pieces) {
    if (error) std::rethrow_exception(error);
    out = pieces;
  });
  io_.poll();
  if (GetParam().cause == StopCause::cancel_sent) {
    EXPECT_FALSE(out.has_value());  // waiting for the read
    cancel_->send(true);
  } else if (GetParam().cause == StopCause::lease_removed) {
    EXPECT_FALSE(out.has_value());
    cancel_.reset();  // the lease left the store and closed its channel
  }
  while (!out) io_.run_one();
  EXPECT_FALSE(out->has_value());
  ASSERT_EQ(ledger_->finished.size(), 1u);
  EXPECT_EQ(ledger_->finished[0].end, GetParam().end);
  EXPECT_EQ(ledger_->finished[0].bytes, 0u);

  body.reset();
  release.set_value();
  busy_pool.join();
}

INSTANTIATE_TEST_SUITE_P(Causes, DownloadBodyStopTest,
                         ::testing::Values(StopCase{"CancelSent", StopCause::cancel_sent, DownloadEnd::cancelled},
                                           StopCase{"LeaseRemoved", StopCause::lease_removed, DownloadEnd::cancelled},
                                           StopCase{"LifetimeRanOut", StopCause::lifetime_ran_out,
                                                    DownloadEnd::expired}),
                         [](const auto& info) { return std::string(info.param.name); });

// A sink whose file sends serve `file_bytes` at most, 100,000 bytes at a
// time, and then refuse, as a file system without the page-cache path
// does; it keeps every byte in the order it arrived.
class RefusingSink final : public service::BodySink {
 public:
  explicit RefusingSink(std::size_t file_bytes) : file_bytes_(file_bytes) {}

  asio::awaitable<boost::system::error_code> write(std::span<const asio::const_buffer> pieces) override {
    for (const auto& piece : pieces) received.append(static_cast<const char*>(piece.data()), piece.size());
    co_return boost::system::error_code{};
  }

  asio::awaitable<std::expected<std::size_t, boost::system::error_code>> send_file(const platform::OpenFile& file,
                                                                                   std::uint64_t offset,
                                                                                   std::size_t length) override {
    if (file_bytes_ == 0) co_return std::unexpected(make_error_code(asio::error::operation_not_supported));
    std::string bytes(std::min({length, file_bytes_, std::size_t{100'000}}), '\0');
    auto got = file.read_at(offset, std::as_writable_bytes(std::span(bytes)));
    EXPECT_TRUE(got.has_value());
    bytes.resize(*got);
    file_bytes_ -= bytes.size();
    received += bytes;
    co_return bytes.size();
  }

  std::string received;

 private:
  std::size_t file_bytes_;
};

// Where the file cannot be sent from the file, the rest of the span is read
// and written from memory, from the first byte not yet sent.
TEST_F(DownloadBodyTest, AFileThatCannotBeSentStraightIsReadFromWhereTheSendsStopped) {
  const std::string contents = pattern(3'000'000);
  for (const std::size_t sent_straight : {std::size_t{0}, kDownloadSendStep + 50'000}) {
    ledger_->finished.clear();
    auto body = make_body(write_file(contents), 1000, contents.size() - 1000, pool_.get_executor());
    RefusingSink sink{sent_straight};
    boost::system::error_code error = make_error_code(boost::system::errc::io_error);
    bool done = false;
    asio::co_spawn(io_, body->write_body(sink), [&](std::exception_ptr failure, boost::system::error_code result) {
      if (failure) std::rethrow_exception(failure);
      error = result;
      done = true;
    });
    io_.restart();
    while (!done) io_.run_one();
    EXPECT_FALSE(error) << sent_straight;
    EXPECT_TRUE(sink.received == contents.substr(1000)) << sent_straight;
    ASSERT_EQ(ledger_->finished.size(), 1u);
    EXPECT_EQ(ledger_->finished[0].end, DownloadEnd::complete);
    EXPECT_EQ(ledger_->finished[0].bytes, contents.size() - 1000);
  }
}

}  // namespace
}  // namespace mirn::api
