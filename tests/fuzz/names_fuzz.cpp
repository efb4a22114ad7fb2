// Upload names and device names. A sanitised upload name is one valid name
// of at most 255 bytes that fits its inbox's UTF-16 budget, and the
// collision-free name built from it stays one name in the inbox within the
// same limits. A device name that passes is trimmed UTF-8 of at most 64
// characters; the label of any User-Agent is UTF-8.

#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "common/text.h"
#include "domain/shares/client_label.h"
#include "domain/shares/upload_names.h"
#include "fuzz/fuzz_check.h"
#include "platform/fs/path.h"
#include "support/code_points.h"

using mirn::fuzz::check;
namespace shares = mirn::shares;
namespace text = mirn::text;

namespace {

// A short inbox, and one so long that only the smallest budget is left.
const std::string& inbox_path(bool long_one) {
  static const std::string short_path = "/home/user/Eingang";
  static const std::string long_path = "/" + std::string(31'980, 'x');
  return long_one ? long_path : short_path;
}

void check_one_name(std::string_view name, const shares::NameBudget& budget) {
  check(!name.empty() && name != "." && name != "..", "a stored name is a real name");
  check(text::is_valid_utf8(name), "a stored name is UTF-8");
  check(name.size() <= shares::kMaxNameUtf8Bytes, "a stored name takes at most 255 bytes");
  check(text::utf16_length(name) <= budget.utf16_units, "a stored name fits its UTF-16 budget");
  check(name.find_first_of(std::string_view{"/\\\0", 3}) == std::string_view::npos,
        "a stored name holds no separator or NUL");
  check(!name.starts_with('.'), "a stored name is not hidden");
}

void check_upload_name(const std::string& inbox, std::string_view client_name) {
  const auto budget = shares::final_name_budget(inbox);
  check(budget.has_value(), "both inboxes leave a budget");
  const auto safe = shares::sanitize_upload_name(inbox, client_name);
  if (!safe) return;
  check_one_name(*safe, *budget);
  check(!safe->ends_with('.') && !safe->ends_with(' '), "a sanitised name does not end in a blank or full stop");
  const auto final_path = shares::make_collision_free_name(inbox, *safe, [] { return std::string{"0123456789ab"}; });
  check(final_path.has_value(), "a sanitised name always gets a collision-free name");
  check(mirn::platform::parent_path(*final_path) == inbox, "the collision-free name lies in the inbox");
  const std::string_view final_name = mirn::platform::path_file_name(*final_path);
  check_one_name(final_name, *budget);
  check(final_name.find(" (0123456789ab)") != std::string_view::npos, "the suffix is always kept");
}

void check_device_name(const std::string& value) {
  const auto device = shares::normalize_device_name(value);
  if (!device || !*device) return;
  const std::string& name = **device;
  check(!name.empty() && text::is_valid_utf8(name), "a device name is UTF-8");
  check(text::trim_white_space(name) == name, "a device name is trimmed");
  check(mirn::testing::code_point_count(name) <= shares::kMaxDeviceNameCharacters,
        "a device name has at most 64 characters");
}

}  // namespace

MIRN_FUZZ_TARGET {
  FuzzedDataProvider input(data, size);
  const bool long_inbox = input.ConsumeBool();
  const std::string value = input.ConsumeRemainingBytesAsString();
  check_upload_name(inbox_path(long_inbox), value);
  check_device_name(value);
  check(text::is_valid_utf8(shares::client_label(value)), "a client label is UTF-8");
  return 0;
}
