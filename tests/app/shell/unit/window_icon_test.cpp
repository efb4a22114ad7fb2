/*
 * Compares the icon pixels built into the program with the PNG file they come from, byte for byte.
 */
#include "app/configuration/window_icon.h"

#include <cstring>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

namespace mirn::app {
namespace {

// The embedded pixels are the icon file, decoded.
TEST(WindowIcon, MatchesTheIconFile) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(MIRN_ICON_PNG, &error);
  ASSERT_NE(pixbuf, nullptr) << (error ? error->message : "");
  ASSERT_EQ(gdk_pixbuf_get_width(pixbuf), 32);
  ASSERT_EQ(gdk_pixbuf_get_height(pixbuf), 32);
  ASSERT_EQ(gdk_pixbuf_get_n_channels(pixbuf), 4);
  // 32 pixels of 4 bytes fill a row of 128 without padding, so comparing 32 * 128 = 4096 bytes
  // touches pixels only.
  ASSERT_EQ(gdk_pixbuf_get_rowstride(pixbuf), 128);
  const auto embedded = window_icon_rgba();
  ASSERT_EQ(embedded.size(), 4096u);
  EXPECT_EQ(std::memcmp(gdk_pixbuf_read_pixels(pixbuf), embedded.data(), embedded.size()), 0);
  g_object_unref(pixbuf);
}

}  // namespace
}  // namespace mirn::app
