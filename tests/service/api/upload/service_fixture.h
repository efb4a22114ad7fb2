#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/thread_pool.hpp>

#include "common/clock.h"
#include "platform/fs/temp_folder.h"
#include "service/api/upload/upload_context.h"
#include "service/state/inbox_usage.h"
#include "service/state/service_state.h"
#include "support/manual_clock.h"
#include "support/recording_observer.h"
#include "support/test_runtime.h"

namespace mirn::testing {

// A running service's state over a real inbox in a temporary folder, with
// a test clock, a blocking pool, and sessions put straight into its store.
class UploadServiceFixture {
 public:
  explicit UploadServiceFixture(std::optional<std::uint64_t> max_upload_bytes = std::nullopt);
  UploadServiceFixture(const UploadServiceFixture&) = delete;
  UploadServiceFixture& operator=(const UploadServiceFixture&) = delete;
  ~UploadServiceFixture();

  // Runs `make()`'s coroutine to its end on the runtime's threads; tasks it
  // spawned may run on.
  template <class Make>
  auto run(Make make) {
    return runtime.run(make());
  }

  service::SessionRecord add_session(const std::string& address = "127.0.0.2");

  std::string partial_path(const std::string& upload_id) const;

  service::InboxUsage usage();

  TestRuntime runtime{2};
  TempFolder temp;
  std::string inbox_path;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
  boost::asio::thread_pool pool{2};
  std::shared_ptr<service::ServiceState> service;
  api::UploadContext context;
  std::atomic<std::uint64_t> free_bytes{std::uint64_t{1} << 40};
};

}  // namespace mirn::testing
