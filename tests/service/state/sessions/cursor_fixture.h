#pragma once

// Real directory cursors over scripted empty folders: finished by reading
// their only page, or held busy by a page read that waits in another thread.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/ip/address.hpp>

#include "service/state/sessions/directory_cursor.h"

namespace mirn::service::testing {

// A folder without entries; a page read may be told to wait inside it.
class GatedSource final : public CursorPageSource {
 public:
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = true;
  };

  explicit GatedSource(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}

  FreshEntries read_next_entries(const std::string&) override {
    std::unique_lock lock(gate_->mutex);
    gate_->entered = true;
    gate_->changed.notify_all();
    gate_->changed.wait(lock, [&] { return gate_->open; });
    return FreshEntries{.entries = {}, .finished = true};
  }

 private:
  std::shared_ptr<Gate> gate_;
};

struct TestCursor {
  std::shared_ptr<DirectoryCursor> cursor;
  std::shared_ptr<GatedSource::Gate> gate = std::make_shared<GatedSource::Gate>();
};

inline boost::asio::ip::address ip(const char* text) { return boost::asio::ip::make_address(text); }

inline TestCursor make_cursor(const std::string& session_id, const boost::asio::ip::address& address,
                              MonotonicTime created, std::string path = "", std::string search = "") {
  TestCursor made;
  made.cursor = std::make_shared<DirectoryCursor>(session_id, address, std::move(path), std::move(search),
                                                  std::make_unique<GatedSource>(made.gate), created);
  return made;
}

// Reads the only page, which reaches the folder's end: the cursor is finished
// and was last used at `now`.
inline void finish(const TestCursor& made, MonotonicTime now) { (void)made.cursor->read_page(0, now); }

// Holds the cursor's mutex from another thread until the guard goes away.
class BusyCursor {
 public:
  BusyCursor(const TestCursor& made, MonotonicTime now) : gate_(made.gate) {
    {
      std::lock_guard lock(gate_->mutex);
      gate_->open = false;
      gate_->entered = false;
    }
    reader_ = std::jthread([cursor = made.cursor, now] { (void)cursor->read_page(0, now); });
    std::unique_lock lock(gate_->mutex);
    gate_->changed.wait(lock, [&] { return gate_->entered; });
  }
  ~BusyCursor() { release(); }

  void release() {
    {
      std::lock_guard lock(gate_->mutex);
      gate_->open = true;
    }
    gate_->changed.notify_all();
    if (reader_.joinable()) reader_.join();
  }

 private:
  std::shared_ptr<GatedSource::Gate> gate_;
  std::jthread reader_;
};

}  // namespace mirn::service::testing
