// The network profile file: any text gives a table (unreadable text an
// empty one) whose every profile has one of the four category texts and an
// upper-case network id.

#include <string>

#include "fuzz/fuzz_check.h"
#include "network/network_profiles.h"

using mirn::fuzz::check;
namespace network = mirn::network;

MIRN_FUZZ_TARGET {
  const auto table = network::profiles_from_file_text(mirn::fuzz::as_text(data, size));
  for (const auto& [key, profile] : table) {
    const std::string_view category = profile.category;
    check(category == network::texts::kCategoryPublic || category == network::texts::kCategoryPrivate ||
              category == network::texts::kCategoryDomain || category == network::texts::kCategoryUnknown,
          "a profile has one of the four categories");
    check(profile.network_guid.find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos,
          "a network id is upper case");
    check(key.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos, "a key is lower case");
    check(!key.starts_with('{') && !key.ends_with('}'), "a key has no surrounding braces");
  }
  return 0;
}
