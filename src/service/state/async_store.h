#pragma once

#include "async/async_mutex.h"

namespace mirn::service {

// A store of the service under its own asynchronous lock, which may be held
// across waits: `co_await store.lock.lock()`, then use `items`.
template <class T>
struct AsyncStore {
  async::AsyncMutex lock;
  T items{};
};

}  // namespace mirn::service
