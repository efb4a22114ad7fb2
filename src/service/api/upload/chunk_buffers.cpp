#include "service/api/upload/chunk_buffers.h"

#include <utility>

namespace mirn::api {

std::string ChunkBuffers::take() {
  std::lock_guard lock{mutex_};
  if (idle_.empty()) return {};
  std::string buffer = std::move(idle_.back());
  idle_.pop_back();
  return buffer;
}

std::string ChunkBuffers::take_unfilled(std::size_t length) {
  std::string buffer = take();
  if (buffer.capacity() < length) buffer = std::string{};
  // libstdc++ 12 may hand the callback the grown capacity, not `length`.
  buffer.resize_and_overwrite(length, [length](char*, std::size_t) { return length; });
  return buffer;
}

void ChunkBuffers::give_back(std::string buffer) {
  if (buffer.capacity() < buffer_size_) return;
  buffer.clear();
  std::lock_guard lock{mutex_};
  if (idle_.size() < max_kept_) idle_.push_back(std::move(buffer));
}

}  // namespace mirn::api
