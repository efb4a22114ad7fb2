/*
 * Builds app configurations from small hand-made page tables and checks the window, the identity,
 * the icon, the allowed shell operations and the content security policy. The one page in these
 * tables has no stored data, so a successful build rests on the page being listed by name and not
 * on its content. Script hashes travel from the table into the policy, and a table without the
 * window's page gives an error in place of a configuration.
 */
#include "app/configuration/app_configuration.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/configuration/content_security_policy.h"
#include "app/configuration/window_icon.h"

namespace mirn::app {
namespace {

// The data pointer is null, so code that read the page's bytes while building the configuration
// would crash here.
assets::PageAsset index_asset() {
  return assets::PageAsset{.name = "index.html", .data = nullptr, .digest = {}, .last_modified = {}, .created = {}};
}

constexpr std::array<assets::PageAssetEntry, 1> kIndexOnly{{{"index.html", &index_asset}}};
// The quotes belong to each hash, because the policy takes the entries over as they stand.
constexpr std::array<std::string_view, 2> kTwoHashes{"'sha256-AAAA'", "'sha256-BBBB'"};

TEST(AppConfiguration, HoldsTheWindowAndIdentity) {
  const auto configuration = build_app_configuration_for(assets::PageTable{.entries = kIndexOnly, .script_hashes = {}});
  ASSERT_TRUE(configuration.has_value());
  EXPECT_EQ(configuration->product_name, "MIRN");
  EXPECT_EQ(configuration->version, "0.3.0-rc.2");
  EXPECT_EQ(configuration->identifier, "de.mirn.desktop");
  EXPECT_EQ(configuration->package.version, configuration->version);
  EXPECT_EQ(configuration->package.description, "Lokaler Dateitransfer zwischen Desktop und Mobilgerät");
  EXPECT_EQ(configuration->package.package_name, "mirn");

  const WindowConfig& window = configuration->main_window;
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.page, "index.html");
  EXPECT_EQ(window.title, "MIRN \u2013 Quorvelle");
  EXPECT_EQ(std::pair(window.width, window.height), std::pair(1180, 820));
  EXPECT_EQ(std::pair(window.min_width, window.min_height), std::pair(780, 620));
  EXPECT_TRUE(window.centred);

  EXPECT_EQ(std::pair(configuration->window_icon.width, configuration->window_icon.height), std::pair(32, 32));
  // Four bytes for each pixel: 32 * 32 * 4 = 4096.
  EXPECT_EQ(configuration->window_icon.rgba.size(), 4096u);
  // Drawn, not blank: some pixels are opaque.
  bool opaque = false;
  // Alpha is the last byte of each pixel, so the index runs 3, 7, 11 and so on up to 4095.
  for (std::size_t alpha = 3; alpha < configuration->window_icon.rgba.size(); alpha += 4) {
    opaque = opaque || configuration->window_icon.rgba[alpha] == 0xff;
  }
  EXPECT_TRUE(opaque);

  // Copied into a vector so that one comparison covers content, order and count; a new operation
  // has to be added to the list below as well.
  const std::vector<std::string_view> operations(configuration->allowed_shell_operations.begin(),
                                                 configuration->allowed_shell_operations.end());
  EXPECT_EQ(operations,
            (std::vector<std::string_view>{"dialog.open", "dialog.save", "dialog.message", "notification.permission",
                                           "notification.request", "notification.show", "window.innerSize",
                                           "window.isMaximized", "window.toggleMaximize"}));
}

TEST(AppConfiguration, PolicyNamesOnlyTheAppOriginAndTheScriptHashes) {
  EXPECT_EQ(content_security_policy({}),
            "default-src 'self'; connect-src mirn://app; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
            "script-src 'self'; object-src 'none'; frame-ancestors 'none'");
  // The hashes follow 'self' inside script-src, in table order and separated by single spaces; the
  // other directives stay the same.
  EXPECT_EQ(content_security_policy(kTwoHashes),
            "default-src 'self'; connect-src mirn://app; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
            "script-src 'self' 'sha256-AAAA' 'sha256-BBBB'; object-src 'none'; frame-ancestors 'none'");
  const auto configuration =
      build_app_configuration_for(assets::PageTable{.entries = kIndexOnly, .script_hashes = kTwoHashes});
  ASSERT_TRUE(configuration.has_value());
  // The literal texts above fix the policy's wording, so here it is enough that the builder passes
  // the table's hashes on.
  EXPECT_EQ(configuration->content_security_policy, content_security_policy(kTwoHashes));
}

TEST(AppConfiguration, RefusesATableWithoutTheWindowsPage) {
  const auto configuration = build_app_configuration_for(assets::PageTable{.entries = {}, .script_hashes = {}});
  ASSERT_FALSE(configuration.has_value());
  EXPECT_EQ(configuration.error(), AppConfigurationError::page_missing);
  // The wording of the error text is left open; it only must not be empty.
  EXPECT_FALSE(app_configuration_error_text(configuration.error()).empty());
}

}  // namespace
}  // namespace mirn::app
