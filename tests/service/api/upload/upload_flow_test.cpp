// The upload handlers over a real service state and a real inbox: create,
// resume, chunks, completion and cancel, with their limits and races.

#include <array>
#include <filesystem>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "async/guarded_testing.h"
#include "service/api/common/error_catalogue.h"
#include "service/api/common/upload_limits.h"
#include "service/api/upload/cancel_upload.h"
#include "service/api/upload/chunk/admit_chunk.h"
#include "service/api/upload/chunk/check_chunk.h"
#include "service/api/upload/chunk/commit_chunk.h"
#include "service/api/upload/complete_upload.h"
#include "service/api/upload/create_upload.h"
#include "service/api/upload/find_owned_upload.h"
#include "service/api/upload/in_memory_chunk.h"
#include "service/api/upload/inbox_limit_error.h"
#include "service/api/upload/service_fixture.h"
#include "service/api/upload/upload_status.h"
#include "service/run_loop/upload_expiry.h"
#include "service/state/sessions/completed_upload_store.h"
#include "service/state/sessions/session_store.h"
#include "support/eventually.h"
#include "support/numbered_text.h"

namespace mirn::api {

using async::testing::held;
namespace {

using mirn::testing::eventually;
using mirn::testing::numbered;
namespace asio = boost::asio;
using testing::exists_no_follow;
using testing::read_whole_file;

constexpr std::uint64_t kChunk = upload_limits::chunk_size;

// What the phone is told, in words, so that a failure names it.
std::string told(const ApiError& error) { return std::string(error.code) + " " + error.message; }

template <class T>
std::string told(const std::expected<T, ApiError>& answer) {
  return answer ? std::string("success") : told(answer.error());
}

class UploadFlowTest : public ::testing::Test {
 protected:
  [[nodiscard]] std::expected<UploadStatus, ApiError> create(const service::SessionRecord& session, std::string name,
                                                             std::uint64_t size, std::string token = "") {
    CreateUploadRequest request{
        .name = std::move(name), .size = size, .last_modified = 1'700'000'000'000, .client_token = std::move(token)};
    return fx.run([&] { return create_upload(fx.context, session, session.client_address, request); });
  }

  [[nodiscard]] std::expected<std::uint64_t, ApiError> send(const service::SessionRecord& session,
                                                            const std::string& id, std::optional<std::uint64_t> offset,
                                                            std::string body) {
    auto admitted = fx.run([&] { return admit_upload_chunk(*fx.service, id, session.id); });
    if (!admitted) return std::unexpected(admitted.error());
    ChunkRequest request{.upload_id = id,
                         .offset = offset,
                         .body = std::move(body),
                         .permit = std::move(admitted->permit),
                         .record = std::move(admitted->record)};
    return fx.run(
        [&] { return upload_chunk_in_memory(fx.context, session, session.client_address, std::move(request)); });
  }

  // A chunk of `length` bytes at offset 0, admitted and checked: what a
  // chunk holds between its last check and its commit.
  [[nodiscard]] std::expected<CheckedChunk, ApiError> checked_first_chunk(const service::SessionRecord& session,
                                                                          const std::string& id, std::uint64_t length) {
    auto admitted = fx.run([&] { return admit_upload_chunk(*fx.service, id, session.id); });
    if (!admitted) return std::unexpected(admitted.error());
    ChunkAnnouncement announcement{.upload_id = id,
                                   .offset = 0,
                                   .length = length,
                                   .permit = std::move(admitted->permit),
                                   .record = admitted->record};
    return fx.run([&] { return check_chunk(fx.context, session, session.client_address, std::move(announcement)); });
  }

  [[nodiscard]] std::expected<std::string, ApiError> complete(const service::SessionRecord& session,
                                                              const std::string& id,
                                                              std::optional<std::string> from = std::nullopt) {
    auto peer = from ? asio::ip::make_address(*from) : session.client_address;
    return fx.run([&] { return complete_upload(fx.context, session, peer, id); });
  }

  [[nodiscard]] std::expected<void, ApiError> cancel(const service::SessionRecord& session, const std::string& id) {
    return fx.run([&] { return cancel_upload(fx.context, session, id); });
  }

  std::vector<service::TransferRecord> journal() {
    return fx.run([&] { return service::journal_snapshot(*fx.service); });
  }

  UploadRecordHandle record_of(const std::string& id) {
    return fx.run([&] { return registered_upload(*fx.service, id); });
  }

  bool finalizing(const UploadRecordHandle& record) {
    return fx.run([&]() -> asio::awaitable<bool> {
      auto guard = co_await record->lock();
      co_return guard->finalizing;
    });
  }

  bool session_stands(const service::SessionRecord& session) {
    return fx.run([&]() -> asio::awaitable<bool> {
      auto guard = co_await fx.service->sessions.lock();
      co_return guard->contains(session.token);
    });
  }

  // As the window's revoke does: the session leaves the store, then its
  // transfers are ended.
  asio::awaitable<void> end_session(service::SessionRecord session) {
    auto taking = service::take_session(*fx.service, session.id);
    co_await std::move(taking);
    auto releasing = service::release_session_resources(*fx.service, {session.id}, fx.pool.get_executor());
    co_await std::move(releasing);
  }

  // The files in the inbox itself, beside its work folder.
  std::vector<std::string> inbox_files() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(fx.inbox_path)) {
      if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Every pool thread waits until released, so that file jobs stay queued.
  class HeldPool {
   public:
    explicit HeldPool(asio::thread_pool& pool) : pool_(pool) {
      for (const auto& held_thread : threads_) asio::post(pool_, [held_thread] { held_thread->wait(); });
    }
    HeldPool(const HeldPool&) = delete;
    HeldPool& operator=(const HeldPool&) = delete;
    ~HeldPool() { release(); }

    void release() {
      for (std::size_t i = released_; i < threads_.size(); ++i) threads_[i]->count_down();
      released_ = threads_.size();
    }

    // One thread runs the queued jobs in turn; returns once those queued
    // so far have ended.
    void run_queued_jobs_on_one_thread() {
      if (released_ == 0) threads_[released_++]->count_down();
      std::promise<void> reached;
      asio::post(pool_, [&reached] { reached.set_value(); });
      reached.get_future().wait();
    }

   private:
    asio::thread_pool& pool_;
    std::array<std::shared_ptr<std::latch>, 2> threads_{std::make_shared<std::latch>(1),
                                                        std::make_shared<std::latch>(1)};
    std::size_t released_ = 0;
  };

  // An upload of "abc" with every byte sent, and its complete, admitted
  // and waiting for the held pool to move the file.
  struct WaitingCompletion {
    std::unique_ptr<HeldPool> pool;
    std::string id;
    UploadRecordHandle record;
    std::future<std::expected<std::string, ApiError>> answer;
  };
  WaitingCompletion start_completion(const service::SessionRecord& phone) {
    auto id = create(phone, "a.txt", 3).value().upload_id;
    EXPECT_EQ(send(phone, id, 0, "abc").value(), 3u);
    auto record = record_of(id);
    auto pool = std::make_unique<HeldPool>(fx.pool);
    auto answer =
        asio::co_spawn(fx.runtime.io(), complete_upload(fx.context, phone, phone.client_address, id), asio::use_future);
    EXPECT_TRUE(eventually([&] { return finalizing(record); }));
    return {std::move(pool), std::move(id), std::move(record), std::move(answer)};
  }

  testing::UploadServiceFixture fx;
};

TEST_F(UploadFlowTest, CreatesAndResumesTheSameFile) {
  auto phone = fx.add_session();
  auto created = create(phone, "a.txt", 5, "0123456789abcdefABCDEF0123456789");
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ(created->offset, 0u);
  EXPECT_EQ(created->total_bytes, 5u);
  EXPECT_EQ(created->chunk_size, kChunk);
  EXPECT_EQ(created->service_id, fx.service->service_id);
  EXPECT_TRUE(exists_no_follow(fx.partial_path(created->upload_id)));
  EXPECT_EQ(fx.usage().reserved_files, 1u);

  auto again = create(phone, "a.txt", 5, "0123456789abcdefABCDEF0123456789");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->upload_id, created->upload_id);

  // Another session of the same phone starts its own upload; so does an empty token.
  auto other = create(fx.add_session(), "a.txt", 5, "0123456789abcdefABCDEF0123456789");
  auto fresh = create(phone, "a.txt", 5);
  ASSERT_TRUE(other && fresh);
  EXPECT_NE(other->upload_id, created->upload_id);
  EXPECT_NE(fresh->upload_id, created->upload_id);
  EXPECT_EQ(journal().size(), 3u);
  EXPECT_EQ(fx.usage().reserved_files, 3u);
}

TEST_F(UploadFlowTest, CreateRefusals) {
  auto phone = fx.add_session();
  EXPECT_EQ(create(phone, "a.txt", 5, std::string(31, 'a')).error(), ApiError(errors::upload_token_invalid));
  EXPECT_EQ(create(phone, "", 5).error().code, codes::name_invalid);

  for (int i = 0; i < 4; ++i) ASSERT_TRUE(create(phone, numbered("f", i), 1));
  EXPECT_EQ(create(fx.add_session(), "f5", 1).error(), ApiError(errors::upload_client_limit));
  EXPECT_TRUE(create(fx.add_session("127.0.0.3"), "f5", 1));
}

TEST_F(UploadFlowTest, CreateNeedsTheDiskReserveToTheByte) {
  auto phone = fx.add_session();
  fx.free_bytes = upload_limits::disk_reserve - 1;
  EXPECT_EQ(create(phone, "a.txt", 5).error(), ApiError(errors::disk_full));
  EXPECT_EQ(fx.usage().reserved_files, 0u);
  fx.free_bytes = upload_limits::disk_reserve;
  EXPECT_TRUE(create(phone, "a.txt", 5));
}

TEST(UploadLimits, SizeAboveTheUploadLimitIsTooLarge) {
  testing::UploadServiceFixture fx(100);
  auto phone = fx.add_session();
  auto make = [&](std::uint64_t size) {
    CreateUploadRequest request{.name = "a.txt", .size = size, .last_modified = 0, .client_token = ""};
    return fx.run([&] { return create_upload(fx.context, phone, phone.client_address, request); });
  };
  EXPECT_EQ(make(101).error(), ApiError(errors::file_too_large));
  EXPECT_TRUE(make(100));
}

TEST(InboxLimits, EachLimitAnswersItsOwnError) {
  EXPECT_EQ(inbox_limit_error(service::InboxLimit::files), ApiError(errors::inbox_file_limit));
  EXPECT_EQ(inbox_limit_error(service::InboxLimit::bytes), ApiError(errors::inbox_byte_limit));
}

TEST_F(UploadFlowTest, ChunksCompleteIntoAByteIdenticalFile) {
  auto phone = fx.add_session();
  auto created = create(phone, "a.txt", kChunk + 1);
  ASSERT_TRUE(created);
  const auto& id = created->upload_id;
  std::string first(kChunk, 'x');
  first[0] = 'A';

  EXPECT_EQ(send(phone, id, 0, std::string(1000, 'y')).error(), errors::chunk_size_invalid(kChunk));
  EXPECT_EQ(send(phone, id, 0, "").error(), ApiError(errors::empty_chunk));
  EXPECT_EQ(send(phone, id, std::nullopt, "z").error(), ApiError(errors::offset_missing));
  ASSERT_EQ(send(phone, id, 0, first).value(), kChunk);
  auto repeated = send(phone, id, 0, first);
  EXPECT_EQ(repeated.error().code, codes::offset_mismatch);
  EXPECT_EQ(repeated.error().message, "Erwarteter Offset: 8388608");
  EXPECT_EQ(send(phone, id, kChunk, "zz").error(), ApiError(errors::size_exceeded));
  EXPECT_EQ(complete(phone, id).error(), ApiError(errors::upload_incomplete));
  EXPECT_EQ(fx.usage().reserved_bytes, kChunk);
  ASSERT_EQ(send(phone, id, kChunk, "z").value(), kChunk + 1);

  auto name = complete(phone, id);
  ASSERT_TRUE(name) << name.error().message;
  EXPECT_TRUE(std::regex_match(*name, std::regex(R"(a \([0-9a-f]{12}\)\.txt)"))) << *name;
  EXPECT_EQ(read_whole_file(fx.inbox_path + "/" + *name), first + "z");
  EXPECT_FALSE(exists_no_follow(fx.partial_path(id)));
  auto usage = fx.usage();
  EXPECT_EQ(usage.reserved_files, 0u);
  EXPECT_EQ(usage.reserved_bytes, 0u);
  EXPECT_EQ(usage.stored_bytes, kChunk + 1);
  EXPECT_EQ(journal().back().state, service::TransferState::complete);

  // A repeat from the same address, under any session, names the same file.
  EXPECT_EQ(complete(fx.add_session(), id).value(), *name);
  EXPECT_EQ(complete(phone, id, "127.0.0.9").error(), ApiError(errors::upload_not_found));
  auto status = fx.run([&] { return get_upload_status(fx.context, phone, id); });
  ASSERT_TRUE(status);
  EXPECT_EQ(status->offset, kChunk + 1);
  // The same create after completion answers the finished upload.
  auto recreated = create(phone, "a.txt", kChunk + 1);
  ASSERT_TRUE(recreated);
  EXPECT_NE(recreated->upload_id, id);  // an empty token never meets a finished upload
}

TEST_F(UploadFlowTest, ACreateRepeatedAfterCompletionAnswersTheFinishedUpload) {
  auto phone = fx.add_session();
  const std::string token = "0123456789abcdefABCDEF0123456789";
  auto created = create(phone, "leer.txt", 0, token);
  ASSERT_TRUE(created);
  auto name = complete(phone, created->upload_id);
  ASSERT_TRUE(name);
  EXPECT_EQ(std::filesystem::file_size(fx.inbox_path + "/" + *name), 0u);

  auto again = create(fx.add_session("127.0.0.7"), "leer.txt", 0, token);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->upload_id, created->upload_id);
  fx.clock->advance(std::chrono::seconds(86'400));
  auto later = create(phone, "leer.txt", 0, token);
  ASSERT_TRUE(later);
  EXPECT_NE(later->upload_id, created->upload_id);
}

TEST_F(UploadFlowTest, AChunkInFlightHoldsTheUploadsGate) {
  auto phone = fx.add_session();
  auto id = create(phone, "a.txt", 3).value().upload_id;
  auto held = fx.run([&] { return admit_upload_chunk(*fx.service, id, phone.id); });
  ASSERT_TRUE(held);

  auto second = fx.run([&] { return admit_upload_chunk(*fx.service, id, phone.id); });
  EXPECT_EQ(second.error(), ApiError(errors::upload_chunk_busy_upload));
  ASSERT_TRUE(send(phone, id, 0, "abc").error() == ApiError(errors::upload_chunk_busy_upload));
  held->permit.reset();
  ASSERT_TRUE(send(phone, id, 0, "abc"));

  held = fx.run([&] { return admit_upload_chunk(*fx.service, id, phone.id); });
  EXPECT_EQ(complete(phone, id).error(), ApiError(errors::upload_chunk_busy_completing));
  held->permit.reset();
  EXPECT_TRUE(complete(phone, id));
  // Another session's chunk request is refused before its body is read.
  auto stranger = fx.add_session();
  auto other = create(stranger, "b.txt", 3).value().upload_id;
  EXPECT_EQ(fx.run([&] { return admit_upload_chunk(*fx.service, other, phone.id); }).error(),
            ApiError(errors::upload_owner_mismatch));
}

TEST_F(UploadFlowTest, CancelReleasesOnceAndDeletesAfterTheRunningChunk) {
  auto phone = fx.add_session();
  auto id = create(phone, "a.txt", 3).value().upload_id;
  auto gate = held(*record_of(id))->chunk_gate;
  auto held = fx.run([&] { return admit_upload_chunk(*fx.service, id, phone.id); });
  ASSERT_TRUE(held);

  ASSERT_TRUE(cancel(phone, id));
  EXPECT_EQ(journal().back().state, service::TransferState::cancelled);
  EXPECT_EQ(journal().back().transferred_bytes, 0u);
  EXPECT_EQ(fx.usage().reserved_files, 0u);
  EXPECT_EQ(record_of(id), nullptr);
  EXPECT_EQ(cancel(phone, id).error(), ApiError(errors::upload_not_found));
  EXPECT_TRUE(exists_no_follow(fx.partial_path(id)));  // the chunk still holds the gate

  held->permit.reset();
  // The discard hands the gate back only after the file is gone.
  auto after_discard = fx.run([&] { return gate->acquire(); });
  ASSERT_TRUE(after_discard);
  EXPECT_FALSE(exists_no_follow(fx.partial_path(id)));
}

// A move into the inbox that fails (the inbox was moved away meanwhile)
// leaves the upload as it was, ready for the phone's next complete.
TEST_F(UploadFlowTest, ACompleteWhoseMoveFailedCanBeRepeated) {
  auto phone = fx.add_session();
  auto id = create(phone, "a.txt", 3).value().upload_id;
  ASSERT_EQ(send(phone, id, 0, "abc").value(), 3u);
  const std::string aside = fx.inbox_path + ".aside";
  std::filesystem::rename(fx.inbox_path, aside);
  EXPECT_EQ(told(complete(phone, id)), told(errors::finalize_failed));
  std::filesystem::rename(aside, fx.inbox_path);
  EXPECT_EQ(read_whole_file(fx.partial_path(id)), "abc");
  EXPECT_EQ(fx.usage().reserved_files, 1u);

  auto name = complete(phone, id);
  ASSERT_TRUE(name) << name.error().message;
  EXPECT_EQ(read_whole_file(fx.inbox_path + "/" + *name), "abc");
  EXPECT_EQ(fx.usage().stored_files, 1u);
}

// While one complete moves the file, a second one of the same upload is
// told so; once the first has ended, a repeat answers its name.
TEST_F(UploadFlowTest, TwoCompletesOfOneUploadAtOnce) {
  auto phone = fx.add_session();
  auto [held_pool, id, record, first] = start_completion(phone);
  EXPECT_EQ(told(complete(phone, id)), told(errors::upload_finalizing));

  held_pool->release();
  auto name = first.get();
  ASSERT_TRUE(name) << name.error().message;
  EXPECT_EQ(complete(phone, id).value(), *name);
  EXPECT_EQ(inbox_files(), std::vector{*name});
}

// A cancel or a session end that comes after the file was moved into the
// inbox, before the completion's commit: the phone hears that the upload
// was cancelled, and the moved file leaves the inbox again. The registry
// is held so that the ending takes the gate first and then waits, while
// the move runs to its end.
TEST_F(UploadFlowTest, AnUploadEndedDuringTheMoveLeavesNothingInTheInbox) {
  struct Case {
    const char* what;
    std::function<asio::awaitable<void>(service::SessionRecord, std::string)> end;
  };
  const Case cases[] = {
      {"cancel",
       [this](service::SessionRecord session, std::string id) -> asio::awaitable<void> {
         auto cancelling = cancel_upload(fx.context, session, id);
         auto cancelled = co_await std::move(cancelling);
         EXPECT_TRUE(cancelled);
       }},
      {"session end",
       [this](service::SessionRecord session, std::string) -> asio::awaitable<void> {
         auto ending = end_session(session);
         co_await std::move(ending);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto phone = fx.add_session();
    auto [held_pool, id, record, completing] = start_completion(phone);
    ASSERT_TRUE(eventually([&] { return fx.service->finalize_gate.try_lock().has_value(); }));
    std::optional registry{held(fx.service->uploads)};
    auto ending = asio::co_spawn(fx.runtime.io(), c.end(phone, id), asio::use_future);
    ASSERT_TRUE(eventually([&] { return !fx.service->finalize_gate.try_lock(); }));
    // The completion posts its move only after it left the gate and
    // planned under the record lock, so the ending may have the gate first.
    ASSERT_TRUE(eventually([&] {
      held_pool->run_queued_jobs_on_one_thread();
      return inbox_files().size() == 1u;
    })) << "the move did not happen";
    registry.reset();

    ending.get();
    auto completed = completing.get();
    EXPECT_EQ(told(completed), told(errors::upload_cancelled));
    EXPECT_TRUE(inbox_files().empty());
    auto usage = fx.usage();
    EXPECT_EQ(usage.reserved_files, 0u);
    EXPECT_EQ(usage.reserved_bytes, 0u);
    EXPECT_EQ(usage.stored_files, 0u);
    EXPECT_EQ(journal().back().state, service::TransferState::cancelled);
    auto remembered = fx.run([&] { return service::find_completed_upload(*fx.service, id, phone.client_address); });
    EXPECT_FALSE(remembered);
  }
}

// A session that ends while its complete waits, for the upload work
// permits or for the gate: the phone is told to sign in again, not that
// its upload is gone or finished.
TEST_F(UploadFlowTest, ASessionEndedWhileItsCompleteWaitsAsksForASignIn) {
  for (const bool gate_held : {false, true}) {
    SCOPED_TRACE(gate_held ? "waiting for the gate" : "waiting for the permits");
    auto phone = fx.add_session();
    auto id = create(phone, "a.txt", 3).value().upload_id;
    ASSERT_EQ(send(phone, id, 0, "abc").value(), 3u);

    std::vector<async::Permit> permits;
    std::optional<async::RankedGuard> gate;
    if (gate_held) {
      gate = fx.service->finalize_gate.try_lock();
      ASSERT_TRUE(gate);
    } else {
      while (auto permit = fx.service->limits.upload_io_permits->try_acquire()) permits.push_back(std::move(*permit));
    }
    auto completing =
        asio::co_spawn(fx.runtime.io(), complete_upload(fx.context, phone, phone.client_address, id), asio::use_future);
    const auto waiting = [&] {
      if (gate_held) return fx.service->limits.upload_io_permits->available_permits() == 3;
      auto address =
          fx.run([&] { return fx.service->limits.upload_io_permits_by_address.semaphore_for(phone.client_address); });
      return address->available_permits() == 1;
    };
    ASSERT_TRUE(eventually(waiting));
    auto ending = asio::co_spawn(fx.runtime.io(), end_session(phone), asio::use_future);
    ASSERT_TRUE(eventually([&] { return !session_stands(phone); }));
    permits.clear();
    gate.reset();

    EXPECT_EQ(told(completing.get()), told(errors::session_invalid));
    ending.get();
    EXPECT_EQ(record_of(id), nullptr);
    EXPECT_TRUE(inbox_files().empty());
    EXPECT_EQ(journal().back().state, service::TransferState::cancelled);
  }
}

// A chunk whose upload is cancelled after its last look at the cancel
// flag, before its commit: the commit refuses, and the chunk takes its
// byte reservation back with it.
TEST_F(UploadFlowTest, AChunkCancelledBeforeItsCommitMovesNoOffset) {
  auto phone = fx.add_session();
  auto id = create(phone, "a.txt", 3).value().upload_id;
  auto record = record_of(id);
  auto checked = checked_first_chunk(phone, id, 3);
  ASSERT_TRUE(checked) << checked.error().message;
  EXPECT_EQ(fx.usage().reserved_bytes, 3u);

  ASSERT_TRUE(cancel(phone, id));
  auto committed = fx.run([&] { return commit_chunk(fx.context, *checked); });
  EXPECT_EQ(told(committed), told(errors::upload_cancelled));
  EXPECT_EQ(held(*record)->offset, 0u);
  release_chunk(*checked);
  EXPECT_EQ(fx.usage().reserved_bytes, 0u);
  EXPECT_EQ(journal().back().transferred_bytes, 0u);
}

asio::awaitable<void> yield_a_while(asio::any_io_executor executor) {
  for (int i = 0; i < 200; ++i) {
    auto yielding = asio::post(executor, asio::use_awaitable);
    co_await std::move(yielding);
  }
}

// A committed chunk is progress: the window's row shows its bytes at once
// (also the only chunk of an upload whose complete has not come), and the
// stall time counts from it, not from the create.
TEST_F(UploadFlowTest, ACommittedChunkIsShownAndRestartsTheStallTime) {
  auto phone = fx.add_session();
  auto id = create(phone, "a.txt", 3).value().upload_id;
  auto record = record_of(id);
  fx.clock->advance(std::chrono::seconds(1'000));
  ASSERT_EQ(send(phone, id, 0, "abc").value(), 3u);
  EXPECT_EQ(journal().back().transferred_bytes, 3u) << "a one-chunk upload shows its bytes before its complete";

  const auto expire = [&] {
    fx.run([&] { return service::expire_stale_uploads(*fx.service, fx.pool.get_executor()); });
  };
  fx.clock->advance(std::chrono::seconds(1'799));
  expire();
  EXPECT_TRUE(record_of(id) == record) << "30 minutes after the create, but not after the chunk";
  EXPECT_EQ(journal().back().state, service::TransferState::active);
  fx.clock->advance(std::chrono::seconds(1));
  expire();
  EXPECT_EQ(record_of(id), nullptr) << "30 minutes after the chunk";
  EXPECT_EQ(journal().back().state, service::TransferState::expired);
}

// The expiry takes the upload after the chunk's commit found it still
// registered, before the commit had the record: the commit refuses, moves
// no offset, and its byte reservation goes back with the chunk.
TEST_F(UploadFlowTest, AChunkWhoseUploadExpiredBeforeItsCommitMovesNoOffset) {
  auto phone = fx.add_session();
  auto id = create(phone, "a.txt", 3).value().upload_id;
  auto record = record_of(id);
  auto checked = checked_first_chunk(phone, id, 3);
  ASSERT_TRUE(checked) << checked.error().message;
  fx.clock->advance(std::chrono::seconds(1'800));

  std::promise<std::expected<std::uint64_t, ApiError>> commit_done;
  auto committed = commit_done.get_future();
  std::future<void> expired;
  fx.run([&]() -> asio::awaitable<void> {
    auto record_held = co_await record->lock();
    const auto executor = co_await asio::this_coro::executor;
    // The fair lock serves the expiry, queued first, before the commit.
    expired =
        asio::co_spawn(executor, service::expire_stale_uploads(*fx.service, fx.pool.get_executor()), asio::use_future);
    auto first = yield_a_while(executor);
    co_await std::move(first);
    asio::co_spawn(executor, commit_chunk(fx.context, *checked),
                   [&commit_done](std::exception_ptr, std::expected<std::uint64_t, ApiError> result) {
                     commit_done.set_value(std::move(result));
                   });
    auto second = yield_a_while(executor);
    co_await std::move(second);
    record_held.unlock();
  });
  expired.get();
  EXPECT_EQ(told(committed.get()), told(errors::upload_cancelled));
  EXPECT_EQ(held(*record)->offset, 0u);
  release_chunk(*checked);
  EXPECT_EQ(fx.usage().reserved_bytes, 0u);
  EXPECT_EQ(journal().back().state, service::TransferState::expired);
  EXPECT_EQ(journal().back().transferred_bytes, 0u);
}

// What changes between a chunk's checks and its first byte stops the
// chunk's task before it writes, and the phone hears why.
TEST_F(UploadFlowTest, AChunkStoppedBeforeItsFirstByteWritesNothingAndSaysWhy) {
  struct Case {
    std::string_view what;
    std::function<void(testing::UploadServiceFixture&, const UploadRecordHandle&)> change;
    ApiError answer;
  };
  const Case cases[] = {
      {"the upload is cancelled", [](auto&, const auto& record) { held(*record)->cancel_flag->store(true); },
       errors::upload_cancelled},
      {"the disk keeps no reserve after it", [](auto& fixture, const auto&) { fixture.free_bytes = 2; },
       errors::partial_write_failed},
  };
  for (const auto& c : cases) {
    fx.free_bytes = std::uint64_t{1} << 40;
    auto phone = fx.add_session();
    auto id = create(phone, "a.txt", 3).value().upload_id;
    c.change(fx, record_of(id));
    EXPECT_EQ(told(send(phone, id, 0, "abc")), told(c.answer)) << c.what;
    EXPECT_EQ(std::filesystem::file_size(fx.partial_path(id)), 0u) << c.what;
    EXPECT_EQ(held(*record_of(id))->offset, 0u) << c.what;
    EXPECT_EQ(fx.usage().reserved_bytes, 0u) << c.what;
  }
}

// A completion that began before the upload went stale is not expired by
// the tick that runs while its file is being moved.
TEST_F(UploadFlowTest, TheTickLeavesAnUploadUnderCompletionAlone) {
  auto phone = fx.add_session();
  auto [held_pool, id, record, completing] = start_completion(phone);
  fx.clock->advance(std::chrono::seconds(1'800));
  fx.run([&] { return service::expire_stale_uploads(*fx.service, fx.pool.get_executor()); });
  EXPECT_TRUE(record_of(id) == record) << "the record stays registered";
  EXPECT_EQ(journal().back().state, service::TransferState::active);

  held_pool->release();
  auto name = completing.get();
  ASSERT_TRUE(name) << name.error().message;
  EXPECT_EQ(read_whole_file(fx.inbox_path + "/" + *name), "abc");
  EXPECT_EQ(journal().back().state, service::TransferState::complete);
  EXPECT_EQ(fx.usage().reserved_files, 0u);
  EXPECT_EQ(fx.usage().stored_files, 1u);
}

// The expiry sweep marks the record between cancel's owner check and its
// marking; the reservation and the journal end must be written once only.
TEST_F(UploadFlowTest, CancelRacingTheExpirySweepReleasesOnce) {
  auto phone = fx.add_session();
  auto id = create(phone, "a.txt", 3).value().upload_id;
  ASSERT_TRUE(create(phone, "b.txt", 3));
  auto record = record_of(id);

  std::promise<std::expected<void, ApiError>> done;
  auto cancelled = done.get_future();
  auto sweep = [&]() -> asio::awaitable<void> {
    auto guard = co_await record->lock();
    guard->removed = true;
    guard->cancel_flag->store(true);
    service::release_inbox_reservation(*fx.service, guard->offset);
  };
  fx.run([&]() -> asio::awaitable<void> {
    auto record_held = co_await record->lock();
    const auto executor = co_await asio::this_coro::executor;
    // Cancel's owner check queues on the record lock first, the sweep
    // second; the fair lock serves the sweep before cancel's marking.
    asio::co_spawn(executor, cancel_upload(fx.context, phone, id),
                   [&done](std::exception_ptr, std::expected<void, ApiError> result) { done.set_value(result); });
    auto first = yield_a_while(executor);
    co_await std::move(first);
    asio::co_spawn(executor, sweep(), asio::detached);
    auto second = yield_a_while(executor);
    co_await std::move(second);
    record_held.unlock();
  });
  EXPECT_EQ(cancelled.get().error(), ApiError(errors::upload_not_found));
  EXPECT_EQ(fx.usage().reserved_files, 1u);                            // b.txt still holds its slot
  EXPECT_EQ(journal().front().state, service::TransferState::active);  // the sweep writes its own end
}

// The guard's time limit cancels the handler's wait; the release it began
// still ends, so no reservation stays held and no journal entry "active".
TEST_F(UploadFlowTest, ACancelCutOffByTheTimeLimitStillReleasesEverything) {
  auto phone = fx.add_session();
  auto id = create(phone, "a.txt", 3).value().upload_id;

  asio::cancellation_signal time_limit;
  std::promise<bool> aborted;
  auto answer = aborted.get_future();
  fx.run([&]() -> asio::awaitable<void> {
    auto journal_held = co_await fx.service->journal.lock();
    const auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(executor, cancel_upload(fx.context, phone, id),
                   asio::bind_cancellation_slot(time_limit.slot(),
                                                [&aborted](std::exception_ptr failure, std::expected<void, ApiError>) {
                                                  aborted.set_value(failure != nullptr);
                                                }));
    auto waiting = yield_a_while(executor);
    co_await std::move(waiting);
    time_limit.emit(asio::cancellation_type::terminal);
    auto cut = yield_a_while(executor);
    co_await std::move(cut);
    journal_held.unlock();
  });
  EXPECT_TRUE(answer.get());
  // The gate comes back only when the release has ended.
  fx.run([&]() -> asio::awaitable<void> { auto gate = co_await fx.service->finalize_gate.lock(); });
  EXPECT_EQ(journal().back().state, service::TransferState::cancelled);
  EXPECT_EQ(fx.usage().reserved_files, 0u);
}

// A chunk whose handler is cut off once its write task runs is still
// written and committed.
TEST_F(UploadFlowTest, AChunkCutOffByTheTimeLimitIsStillCommitted) {
  auto phone = fx.add_session();
  auto id = create(phone, "a.txt", 3).value().upload_id;
  auto permit = fx.run([&] { return admit_upload_chunk(*fx.service, id, phone.id); });
  ASSERT_TRUE(permit);
  auto gate = held(*record_of(id))->chunk_gate;

  asio::cancellation_signal time_limit;
  std::promise<bool> aborted;
  auto answer = aborted.get_future();
  fx.run([&]() -> asio::awaitable<void> {
    auto journal_held = co_await fx.service->journal.lock();
    const auto executor = co_await asio::this_coro::executor;
    ChunkRequest request{.upload_id = id,
                         .offset = 0,
                         .body = "abc",
                         .permit = std::move(permit->permit),
                         .record = std::move(permit->record)};
    asio::co_spawn(executor, upload_chunk_in_memory(fx.context, phone, phone.client_address, std::move(request)),
                   asio::bind_cancellation_slot(time_limit.slot(), [&aborted](std::exception_ptr failure, auto) {
                     aborted.set_value(failure != nullptr);
                   }));
    // Waits until the task has reached its journal update, after the write.
    for (int i = 0; i < 100000 && fx.usage().reserved_bytes == 0; ++i) {
      auto yielding = asio::post(executor, asio::use_awaitable);
      co_await std::move(yielding);
    }
    time_limit.emit(asio::cancellation_type::terminal);
    auto cut = yield_a_while(executor);
    co_await std::move(cut);
    journal_held.unlock();
  });
  EXPECT_TRUE(answer.get());
  // The task keeps the upload's gate to its end.
  auto after_task = fx.run([&] { return gate->acquire(); });
  ASSERT_TRUE(after_task);
  auto status = fx.run([&] { return get_upload_status(fx.context, phone, id); });
  EXPECT_EQ(status.value().offset, 3u);
  EXPECT_EQ(read_whole_file(fx.partial_path(id)), "abc");
}

}  // namespace
}  // namespace mirn::api
