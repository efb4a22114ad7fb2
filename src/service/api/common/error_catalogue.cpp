#include "service/api/common/error_catalogue.h"

#include <string>

#include "common/fill_text.h"

namespace mirn::api::errors {

ApiError auth_body_invalid(BodyRejection rejection) {
  return ApiError{rejection_status(rejection), codes::auth_body_invalid, std::string{detail::auth_body_invalid}};
}

ApiError code_invalid(std::size_t code_length) {
  const std::string length = std::to_string(code_length);
  return ApiError{401, codes::code_invalid, text::fill_text(detail::code_invalid, {{"length", length}})};
}

ApiError device_name_invalid(std::size_t max_characters) {
  const std::string count = std::to_string(max_characters);
  return ApiError{400, codes::device_name_invalid, text::fill_text(detail::device_name_invalid, {{"count", count}})};
}

ApiError upload_body_invalid(BodyRejection rejection) {
  return ApiError{rejection_status(rejection), codes::upload_body_invalid, std::string{detail::upload_body_invalid}};
}

const ApiErrorEntry& name_invalid(shares::UploadNameError reason) {
  switch (reason) {
    case shares::UploadNameError::inbox_path_too_long:
      return name_inbox_path_too_long;
    case shares::UploadNameError::invalid_name:
      return name_unusable;
    case shares::UploadNameError::name_too_long:
      return name_too_long;
    case shares::UploadNameError::not_held_by_drive:
      return name_not_held;
  }
  return name_unusable;
}

ApiError offset_mismatch(std::uint64_t expected_offset) {
  const std::string offset = std::to_string(expected_offset);
  return ApiError{409, codes::offset_mismatch, text::fill_text(detail::offset_mismatch, {{"offset", offset}})};
}

ApiError chunk_size_invalid(std::uint64_t expected_length) {
  const std::string length = std::to_string(expected_length);
  return ApiError{400, codes::chunk_size_invalid, text::fill_text(detail::chunk_size_invalid, {{"length", length}})};
}

}  // namespace mirn::api::errors
