#pragma once

// A running service's state on a manual clock with a recording observer, a
// blocking pool, and helpers that put real sessions, downloads, uploads
// (with partial files in a fresh temporary folder) and cursors into it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <nlohmann/json_fwd.hpp>

#include "async/guarded_testing.h"
#include "async/watch.h"
#include "service/state/service_observer.h"
#include "service/state/test_service.h"
#include "support/manual_clock.h"

namespace boost::asio {
class thread_pool;
}  // namespace boost::asio

namespace mirn::service::testing {

using async::testing::held;
using mirn::testing::ManualClock;

using namespace std::chrono_literals;

class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

boost::asio::ip::address address(const char* text);

struct TestState {
  TestState();

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<mirn::testing::RecordingObserver> observer = std::make_shared<mirn::testing::RecordingObserver>();
  std::shared_ptr<ServiceState> state;
};

struct SessionFixture {
  SessionFixture();
  SessionFixture(const SessionFixture&) = delete;
  SessionFixture& operator=(const SessionFixture&) = delete;
  ~SessionFixture();

  TestState test;
  ServiceState& state = *test.state;
  std::unique_ptr<boost::asio::thread_pool> pool;
  TempDir dir;

  boost::asio::any_io_executor blocking_pool();
  MonotonicTime now() const { return test.clock->monotonic_now(); }

  // A session logged in `age` ago and last active `idle` ago.
  SessionRecord add_session(const std::string& id, const char* client, std::chrono::seconds age = 0s,
                            std::chrono::seconds idle = 0s);

  // A running download of the session: its lease and its journal record.
  boost::asio::awaitable<async::WatchReceiver<bool>> add_download(std::string lease_id, std::string session_id,
                                                                  const char* client);

  // An incomplete upload with `offset` bytes written to its partial file,
  // holding its inbox reservation and an active journal record.
  boost::asio::awaitable<std::shared_ptr<UploadRecord>> add_upload(std::string upload_id, std::string session_id,
                                                                   std::uint64_t offset = 5);

  boost::asio::awaitable<std::optional<TransferRecord>> transfer(std::string id);

  std::size_t session_count();

  std::vector<SessionChange> session_events() const;
};

// Lets every task that can run do so: many turns of the runtime and several
// round trips through the blocking pool. No clock is involved.
boost::asio::awaitable<void> settle(SessionFixture& f);

}  // namespace mirn::service::testing
