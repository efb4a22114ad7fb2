/*
 * Checks what build_app_context_for makes of a page table: a context with window, identity, icon,
 * shell operations and policy, or an error when the window's page is not listed. The tables are
 * written by hand and their page carries no bytes, which keeps the tests independent of the real
 * page build. The policy is first compared as literal text and then once more through the built
 * context, so a wrong text and a lost hash fail at different places.
 */
#include "app/context/app_configuration.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/context/content_security_policy.h"
#include "app/context/window_icon.h"

namespace mirn::app {
namespace {

// Serves as the accessor of the single table entry. Only the name is filled in; the context has to
// be built without touching the null data.
assets::PageAsset index_asset() {
  return assets::PageAsset{.name = "index.html", .data = nullptr, .digest = {}, .last_modified = {}, .created = {}};
}

// The entry stores the function's address and not its result, which is why the table can be
// constexpr although the accessor is not.
constexpr std::array<assets::PageAssetEntry, 1> kIndexOnly{{{"index.html", &index_asset}}};
constexpr std::array<std::string_view, 2> kTwoHashes{"'sha256-AAAA'", "'sha256-BBBB'"};

TEST(AppConfiguration, HoldsTheWindowAndIdentity) {
  const auto context = build_app_context_for(assets::PageTable{.entries = kIndexOnly, .script_hashes = {}});
  ASSERT_TRUE(context.has_value());
  EXPECT_EQ(context->product_name, "MIRN");
  EXPECT_EQ(context->version, "0.3.0-rc.2");
  EXPECT_EQ(context->identifier, "de.mirn.desktop");
  // The version is held twice, once in the context and once in its package record, and both have
  // to change together.
  EXPECT_EQ(context->package.version, context->version);
  EXPECT_EQ(context->package.description, "Lokaler Dateitransfer zwischen Desktop und Mobilgerät");
  EXPECT_EQ(context->package.package_name, "mirn");

  const WindowConfig& window = context->main_window;
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.page, "index.html");
  EXPECT_EQ(window.title, "MIRN \u2013 Quorvelle");
  EXPECT_EQ(std::pair(window.width, window.height), std::pair(1180, 820));
  EXPECT_EQ(std::pair(window.min_width, window.min_height), std::pair(780, 620));
  EXPECT_TRUE(window.centred);

  EXPECT_EQ(std::pair(context->window_icon.width, context->window_icon.height), std::pair(32, 32));
  // RGBA at one byte per channel gives 32 * 32 = 1024 pixels of four bytes each.
  EXPECT_EQ(context->window_icon.rgba.size(), 4096u);
  // Drawn, not blank: some pixels are opaque.
  bool opaque = false;
  // Starts at the first pixel's alpha byte and moves on by whole pixels; colour bytes are not
  // looked at.
  for (std::size_t alpha = 3; alpha < context->window_icon.rgba.size(); alpha += 4) {
    opaque = opaque || context->window_icon.rgba[alpha] == 0xff;
  }
  EXPECT_TRUE(opaque);

  const std::vector<std::string_view> operations(context->allowed_shell_operations.begin(),
                                                 context->allowed_shell_operations.end());
  // Compares the full list in order, so an operation that is added, dropped or moved fails here.
  EXPECT_EQ(operations,
            (std::vector<std::string_view>{"dialog.open", "dialog.save", "dialog.message", "notification.permission",
                                           "notification.request", "notification.show", "window.innerSize",
                                           "window.isMaximized", "window.toggleMaximize"}));
}

TEST(AppConfiguration, PolicyNamesOnlyTheAppOriginAndTheScriptHashes) {
  // Without hashes script-src ends directly after 'self', with no trailing space before the
  // semicolon.
  EXPECT_EQ(content_security_policy({}),
            "default-src 'self'; connect-src mirn://app; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
            "script-src 'self'; object-src 'none'; frame-ancestors 'none'");
  EXPECT_EQ(content_security_policy(kTwoHashes),
            "default-src 'self'; connect-src mirn://app; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
            "script-src 'self' 'sha256-AAAA' 'sha256-BBBB'; object-src 'none'; frame-ancestors 'none'");
  const auto context = build_app_context_for(assets::PageTable{.entries = kIndexOnly, .script_hashes = kTwoHashes});
  ASSERT_TRUE(context.has_value());
  // Shows that the hashes given in the table reach the context's policy.
  EXPECT_EQ(context->content_security_policy, content_security_policy(kTwoHashes));
}

TEST(AppConfiguration, RefusesATableWithoutTheWindowsPage) {
  // The table lacks "index.html", the page the main window opens.
  const auto context = build_app_context_for(assets::PageTable{.entries = {}, .script_hashes = {}});
  // Has to stop the test here, because error() may only be read when there is no value.
  ASSERT_FALSE(context.has_value());
  EXPECT_EQ(context.error(), AppConfigurationError::page_missing);
  EXPECT_FALSE(app_configuration_error_text(context.error()).empty());
}

}  // namespace
}  // namespace mirn::app
