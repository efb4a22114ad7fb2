#include "service/api/upload/finalize_partial_file.h"

#include "common/text.h"
#include "domain/shares/final_name_commit.h"
#include "service/api/common/error_catalogue.h"

namespace mirn::api {
namespace {

// Stands in for a final name that cannot be shown as text.
constexpr std::string_view kFallbackFinalName = "Datei";

std::unexpected<ApiError> fail(const ApiErrorEntry& entry) { return std::unexpected(ApiError(entry)); }

}  // namespace

std::expected<std::string, ApiError> finalize_partial_file(const shares::ShareAnchor& work_folder,
                                                           const shares::ShareAnchor& inbox_anchor,
                                                           std::string_view held_name, platform::OpenFile& partial_file,
                                                           const std::atomic<bool>& cancel_flag,
                                                           std::uint64_t total_bytes,
                                                           const shares::SuffixDigits& digits) {
  auto info = partial_file.info();
  if (!info) return fail(errors::partial_stat_failed);
  if (info->size != total_bytes) return fail(errors::final_size_mismatch);
  if (cancel_flag.load()) return fail(errors::upload_cancelled);
  if (!partial_file.sync()) return fail(errors::finalize_failed);
  if (cancel_flag.load()) return fail(errors::upload_cancelled);

  // The phone is not told why: the causes are the service's own.
  auto final_path = shares::commit_final_name(partial_file, work_folder, inbox_anchor, held_name, digits);
  if (!final_path) return fail(errors::finalize_failed);
  if (cancel_flag.load()) {
    (void)shares::delete_open_file(partial_file);
    return fail(errors::upload_cancelled);
  }
  return std::move(*final_path);
}

std::string final_name_of(std::string_view final_path) {
  auto slash = final_path.rfind('/');
  auto name = slash == std::string_view::npos ? final_path : final_path.substr(slash + 1);
  if (name.empty() || !text::is_valid_utf8(name)) return std::string(kFallbackFinalName);
  return std::string(name);
}

}  // namespace mirn::api
