#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace mirn::service {

// Creates the inbox's private work folder with its owner marker at the
// first start, then checks it (also when it was already there) and deletes
// the partial files an earlier run left in it. Gives the work folder's
// path, or the German failure text.
[[nodiscard]] std::expected<std::string, std::string> set_up_work_folder(std::string_view upload_inbox);

}  // namespace mirn::service
