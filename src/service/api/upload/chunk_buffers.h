#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace mirn::api {

// Chunk bodies' memory, kept from one chunk to the next. A fresh 8 MiB
// buffer is paged in on first touch, one fault per page, which can take
// longer than receiving the chunk; a kept one is resident already. Keeping
// no more than the guard admits chunks at once bounds the idle memory by
// what chunks in flight held before. Shared between the service's threads.
class ChunkBuffers {
 public:
  // Keeps up to `max_kept` idle buffers of at least `buffer_size` bytes.
  ChunkBuffers(std::size_t max_kept, std::size_t buffer_size) : max_kept_(max_kept), buffer_size_(buffer_size) {}

  // An idle buffer, empty with its capacity, or an empty new string.
  std::string take();

  // A buffer of `length` bytes, not filled: a kept one when it is large
  // enough, otherwise new memory of exactly `length`. The bytes are
  // overwritten at once, and filling them first would cost as much as
  // receiving them.
  std::string take_unfilled(std::size_t length);

  // Keeps `buffer` for a later chunk if it is large enough and there is
  // room; frees it otherwise.
  void give_back(std::string buffer);

 private:
  const std::size_t max_kept_;
  const std::size_t buffer_size_;
  std::mutex mutex_;
  std::vector<std::string> idle_;
};

}  // namespace mirn::api
