#include "service/api/upload/chunk/read_body.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <span>
#include <string>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "service/api/common/upload_limits.h"
#include "service/api/upload/chunk/admit_chunk.h"
#include "service/api/upload/chunk/check_chunk.h"
#include "service/api/upload/chunk/write_chunk.h"
#include "service/api/upload/create_upload.h"
#include "service/api/upload/service_fixture.h"
#include "support/eventually.h"

namespace mirn::api {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using mirn::testing::eventually;

constexpr std::uint64_t kTwoPieces = 2 * upload_limits::chunk_piece_size;

// A declared body of two pieces whose first piece arrives and whose second
// never does: the phone stalls half-way.
class StallingBody final : public service::RequestBody {
 public:
  std::optional<std::uint64_t> declared_length() const override { return kTwoPieces; }

  asio::awaitable<std::expected<std::string, error_code>> read_all(std::uint64_t) override {
    co_return std::unexpected(error_code{asio::error::operation_not_supported});
  }

  asio::awaitable<std::expected<std::size_t, error_code>> read_piece(std::span<char> into, std::uint64_t) override {
    if (pieces_read_++ == 0) {
      std::fill(into.begin(), into.end(), 'x');
      co_return into.size();
    }
    waiting_for_more_ = true;
    const auto executor = co_await asio::this_coro::executor;
    asio::steady_timer never{executor, std::chrono::hours(1)};
    co_await never.async_wait(asio::use_awaitable);
    co_return std::size_t{0};
  }

  bool waiting_for_more() const { return waiting_for_more_; }

 private:
  int pieces_read_ = 0;
  std::atomic<bool> waiting_for_more_ = false;
};

// The request's time limit cuts the handler off while the rest of a chunk's
// body is awaited: its sender closes the channel on the way out, so the
// chunk's task ends, cuts the partial file back to the chunk's offset and
// frees the upload's gate for the phone's next try.
TEST(PieceSender, AHandlerCutOffHalfWayThroughTheBodyEndsTheChunksTask) {
  testing::UploadServiceFixture fx;
  const auto phone = fx.add_session();
  CreateUploadRequest create{
      .name = "a.bin", .size = kTwoPieces, .last_modified = 1'700'000'000'000, .client_token = ""};
  auto created = fx.run([&] { return create_upload(fx.context, phone, phone.client_address, create); });
  ASSERT_TRUE(created);
  const auto id = created->upload_id;
  auto admitted = fx.run([&] { return admit_upload_chunk(*fx.service, id, phone.id); });
  ASSERT_TRUE(admitted);
  const auto record = admitted->record;
  const auto gate = fx.run([&]() -> asio::awaitable<std::shared_ptr<async::Semaphore>> {
    auto guard = co_await record->lock();
    co_return guard->chunk_gate;
  });
  // The permit goes with the chunk alone, so that only the chunk's task holds the gate.
  ChunkAnnouncement announcement{.upload_id = id,
                                 .offset = 0,
                                 .length = kTwoPieces,
                                 .permit = std::move(admitted->permit),
                                 .record = std::move(admitted->record)};
  auto checked = fx.run([&] { return check_chunk(fx.context, phone, phone.client_address, std::move(announcement)); });
  ASSERT_TRUE(checked);

  // The handler and its task run on one strand, where the time limit is
  // emitted too, so that the emission never races the handler's own steps.
  StallingBody body;
  asio::cancellation_signal time_limit;
  std::promise<bool> cut_off;
  auto handler_end = cut_off.get_future();
  const auto strand = asio::make_strand(fx.runtime.executor());
  asio::co_spawn(strand, upload_streamed_chunk(fx.context, std::move(*checked), body, kTwoPieces),
                 asio::bind_cancellation_slot(time_limit.slot(), [&cut_off](std::exception_ptr failure, auto) {
                   cut_off.set_value(failure != nullptr);
                 }));
  ASSERT_TRUE(
      eventually([&] { return body.waiting_for_more(); }, std::chrono::milliseconds{1}, std::chrono::seconds{20}));
  asio::post(strand, [&time_limit] { time_limit.emit(asio::cancellation_type::terminal); });
  ASSERT_EQ(handler_end.wait_for(std::chrono::seconds{20}), std::future_status::ready);
  EXPECT_TRUE(handler_end.get()) << "the handler ended as if its body had come";

  const bool freed = eventually([&] { return gate->try_acquire().has_value(); }, std::chrono::milliseconds{1},
                                std::chrono::seconds{20});
  // A task still waiting for pieces would keep the runtime from finishing.
  if (!freed) fx.runtime.stop();
  EXPECT_TRUE(freed) << "the chunk's task still holds the upload's gate";
  EXPECT_EQ(std::filesystem::file_size(fx.partial_path(id)), 0u) << "the partial file was not cut back";
}

}  // namespace
}  // namespace mirn::api
