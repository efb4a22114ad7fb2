#pragma once

// For tests that look into a store between the steps they drive: the
// store's lock taken without waiting. Nobody else may hold it then; a
// store still held means the test has not let its steps end, which is
// the test's fault.

#include <stdexcept>

#include "async/guarded.h"

namespace mirn::async::testing {

template <class T>
typename AsyncGuarded<T>::Access held(AsyncGuarded<T>& store) {
  auto access = store.try_lock();
  if (!access) throw std::logic_error("store still held by a step of the test");
  return std::move(*access);
}

template <class T>
typename BlockingGuarded<T>::Access held(BlockingGuarded<T>& store) {
  return store.lock_or_fatal("a store of the test is poisoned");
}

}  // namespace mirn::async::testing
