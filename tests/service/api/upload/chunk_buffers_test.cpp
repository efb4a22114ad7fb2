#include "service/api/upload/chunk_buffers.h"

#include <gtest/gtest.h>

namespace mirn::api {
namespace {

TEST(ChunkBuffers, KeepsLargeEnoughBuffersUpToItsBoundAndHandsTheirMemoryOut) {
  ChunkBuffers buffers{2, 1024};
  EXPECT_EQ(buffers.take().capacity(), std::string{}.capacity()) << "nothing kept yet";

  std::string small(1000, 's');
  buffers.give_back(std::move(small));
  EXPECT_EQ(buffers.take().capacity(), std::string{}.capacity()) << "a buffer below the size is not kept";

  std::string kept(2048, 'k');
  const char* memory = kept.data();
  buffers.give_back(std::move(kept));
  std::string again = buffers.take();
  EXPECT_EQ(again.data(), memory);
  EXPECT_TRUE(again.empty());

  // Three back, two kept.
  for (int i = 0; i < 3; ++i) buffers.give_back(std::string(1024, 'x'));
  EXPECT_GE(buffers.take().capacity(), 1024u);
  EXPECT_GE(buffers.take().capacity(), 1024u);
  EXPECT_EQ(buffers.take().capacity(), std::string{}.capacity());
}

}  // namespace
}  // namespace mirn::api
