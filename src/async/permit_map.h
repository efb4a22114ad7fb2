#pragma once

// A map from a key (client address, client key, session id) to the
// semaphore of that key. The map holds only weak handles: a key's semaphore
// lives while a permit taken from it (or a taker in the middle of
// acquiring) holds it, and dead entries are pruned before every lookup, so
// the map never keeps a semaphore alive and never grows past the live keys.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>

#include "async/async_mutex.h"
#include "async/semaphore.h"

namespace mirn::async {

template <class Key, class Hash = std::hash<Key>, class KeyEqual = std::equal_to<Key>>
class PermitMap {
 public:
  explicit PermitMap(std::size_t permits_per_key) : permits_per_key_(permits_per_key) {}

  std::size_t permits_per_key() const { return permits_per_key_; }

  // The live semaphore of `key`, created with the map's permit count when
  // the key is missing or its semaphore is gone.
  boost::asio::awaitable<std::shared_ptr<Semaphore>> semaphore_for(Key key) {
    auto guard = co_await mutex_.lock();
    co_return semaphore_for_locked(key);
  }

  // One permit of `key`'s semaphore, tried without waiting. The map lock is
  // released before the permit is tried.
  boost::asio::awaitable<std::optional<Permit>> try_acquire(Key key) {
    auto semaphore = co_await semaphore_for(std::move(key));
    co_return semaphore->try_acquire();
  }

  // Entries, live or dead, as they stand now.
  boost::asio::awaitable<std::size_t> entry_count() {
    auto guard = co_await mutex_.lock();
    co_return entries_.size();
  }

 private:
  std::shared_ptr<Semaphore> semaphore_for_locked(const Key& key) {
    std::erase_if(entries_, [](const auto& entry) { return entry.second.expired(); });
    if (auto it = entries_.find(key); it != entries_.end()) {
      if (auto live = it->second.lock()) return live;
    }
    auto created = Semaphore::create(permits_per_key_);
    entries_.insert_or_assign(key, std::weak_ptr<Semaphore>(created));
    return created;
  }

  std::size_t permits_per_key_;
  AsyncMutex mutex_;
  std::unordered_map<Key, std::weak_ptr<Semaphore>, Hash, KeyEqual> entries_;
};

}  // namespace mirn::async
