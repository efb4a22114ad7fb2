#pragma once

// Counting semaphores for limits. Requests only try them; the single waiting
// acquire exists for work that must not be refused (a partial-file discard).
// A permit holds a strong reference to its semaphore and returns its unit
// when dropped. A closed semaphore refuses every new taker.

#include <cstddef>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

namespace mirn::async {

class Semaphore;

class Permit {
 public:
  Permit(Permit&&) noexcept = default;
  Permit& operator=(Permit&& other) noexcept;
  ~Permit();

  // Gives the unit back now.
  void release();
  const std::shared_ptr<Semaphore>& semaphore() const { return semaphore_; }

 private:
  friend class Semaphore;
  explicit Permit(std::shared_ptr<Semaphore> semaphore);
  std::shared_ptr<Semaphore> semaphore_;
};

// A permit held by several owners; it returns when the last one lets go.
using SharedPermit = std::shared_ptr<Permit>;

inline SharedPermit share(Permit permit) { return std::make_shared<Permit>(std::move(permit)); }

class Semaphore {
 public:
  class State;

  static std::shared_ptr<Semaphore> create(std::size_t permits);
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // A unit when one is free and the semaphore is open; otherwise nothing.
  std::optional<Permit> try_acquire();

  // Waits for a unit; nothing when the semaphore is (or gets) closed.
  // Throws boost::system::system_error (operation_aborted) when the awaiting
  // task is cancelled first.
  boost::asio::awaitable<std::optional<Permit>> acquire();

  // Refuses all later takers and wakes the waiting ones empty-handed.
  // Permits already held stay valid.
  void close();
  bool is_closed() const;
  std::size_t available_permits() const;

 private:
  struct Key {};

 public:
  Semaphore(Key, std::size_t permits);

 private:
  friend class Permit;
  void give_back();
  std::shared_ptr<State> state_;
  std::weak_ptr<Semaphore> self_;
};

}  // namespace mirn::async
