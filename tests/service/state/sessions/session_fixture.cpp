#include "session_fixture.h"

#include <stdlib.h>

#include <expected>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "async/blocking_call.h"
#include "service/state/inbox_usage.h"
#include "service/state/journal.h"
#include "support/loopback_adapter.h"

namespace mirn::service::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "mirn-sessions-XXXXXX").string();
  path_ = ::mkdtemp(pattern.data()) ? pattern : throw std::runtime_error("mkdtemp failed");
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

boost::asio::ip::address address(const char* text) { return boost::asio::ip::make_address(text); }

TestState::TestState() {
  ServiceStateInputs inputs;
  inputs.observer = observer;
  inputs.clock = clock;
  inputs.adapter = mirn::testing::loopback_adapter();
  inputs.service_id = "6f1c2d3e-4b5a-4c7d-8e9f-0a1b2c3d4e5f";
  inputs.access_code = "01234567";
  state = std::make_shared<ServiceState>(std::move(inputs));
}

SessionFixture::SessionFixture() : pool(std::make_unique<boost::asio::thread_pool>(2)) {}

SessionFixture::~SessionFixture() { pool->join(); }

boost::asio::any_io_executor SessionFixture::blocking_pool() { return pool->get_executor(); }

SessionRecord SessionFixture::add_session(const std::string& id, const char* client, std::chrono::seconds age,
                                          std::chrono::seconds idle) {
  SessionRecord record;
  record.id = id;
  record.token = "token-" + id;
  record.csrf_token = "csrf-" + id;
  record.client_name = "Firefox";
  record.created_at = "2023-11-14T22:13:20+00:00";
  record.last_activity_at = record.created_at;
  record.created_instant = now() - age;
  record.last_activity_instant = now() - idle;
  record.client_address = address(client);
  held(state.sessions)->insert_or_assign(record.token, record);
  return record;
}

boost::asio::awaitable<async::WatchReceiver<bool>> SessionFixture::add_download(std::string lease_id,
                                                                                std::string session_id,
                                                                                const char* client) {
  auto [sender, receiver] = async::make_watch(false);
  {
    auto guard = co_await state.downloads.lock();
    guard->insert_or_assign(lease_id, DownloadLease{session_id, std::move(sender), address(client)});
  }
  auto starting = start_transfer(state, lease_id, session_id, TransferDirection::download, "film.mp4", 1000);
  co_await std::move(starting);
  co_return receiver;
}

boost::asio::awaitable<std::shared_ptr<UploadRecord>> SessionFixture::add_upload(std::string upload_id,
                                                                                 std::string session_id,
                                                                                 std::uint64_t offset) {
  UploadRecordData data;
  data.upload_id = upload_id;
  data.session_id = session_id;
  data.name = "bild.jpg";
  data.partial_path = (dir.path() / (upload_id + ".part")).string();
  data.transfer_id = "transfer-" + upload_id;
  data.created_at = data.last_progress_at = now();
  auto file = platform::OpenFile::create_new(data.partial_path);
  if (!file) throw std::runtime_error("partial file");
  data.partial_file = std::move(*file);
  data.total_bytes = 100;
  data.offset = offset;
  data.client_address = address("10.0.0.2");
  if (!check_inbox_files(state) || !check_inbox_bytes(state, offset)) throw std::runtime_error("inbox");
  auto starting = start_transfer(state, data.transfer_id, session_id, TransferDirection::upload, data.name, 100);
  co_await std::move(starting);
  auto record = std::make_shared<UploadRecord>(std::move(data));
  auto guard = co_await state.uploads.lock();
  guard->insert_or_assign(upload_id, record);
  co_return record;
}

boost::asio::awaitable<std::optional<TransferRecord>> SessionFixture::transfer(std::string id) {
  auto guard = co_await state.journal.lock();
  for (const auto& record : *guard) {
    if (record.id == id) co_return record;
  }
  co_return std::nullopt;
}

std::size_t SessionFixture::session_count() { return held(state.sessions)->size(); }

std::vector<SessionChange> SessionFixture::session_events() const { return test.observer->session_changes(); }

boost::asio::awaitable<void> settle(SessionFixture& f) {
  for (int round = 0; round < 3; ++round) {
    for (int turn = 0; turn < 50; ++turn) {
      auto executor = co_await boost::asio::this_coro::executor;
      co_await boost::asio::post(executor, boost::asio::use_awaitable);
    }
    auto noop = [] { return std::expected<void, int>{}; };
    auto trip = async::run_blocking(f.blocking_pool(), noop, 0);
    auto done = co_await std::move(trip);
    (void)done;
  }
}

}  // namespace mirn::service::testing
