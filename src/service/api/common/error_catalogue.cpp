#include "service/api/common/error_catalogue.h"

#include <string>

namespace mirn::api::errors {

ApiError auth_body_invalid(BodyRejection rejection) {
  return ApiError{rejection_status(rejection), codes::auth_body_invalid, std::string{detail::auth_body_invalid}};
}

ApiError code_invalid(std::size_t code_length) {
  return ApiError{401, codes::code_invalid,
                  "Der " + std::to_string(code_length) + "-stellige Zugangscode ist nicht richtig."};
}

ApiError device_name_invalid(std::size_t max_characters) {
  return ApiError{400, codes::device_name_invalid,
                  "Der Gerätename darf höchstens " + std::to_string(max_characters) +
                      " Zeichen enthalten und keine Steuerzeichen verwenden."};
}

ApiError upload_body_invalid(BodyRejection rejection) {
  return ApiError{rejection_status(rejection), codes::upload_body_invalid, std::string{detail::upload_body_invalid}};
}

ApiError name_invalid(std::string message) { return ApiError{400, codes::name_invalid, std::move(message)}; }

ApiError offset_mismatch(std::uint64_t expected_offset) {
  return ApiError{409, codes::offset_mismatch, "Erwarteter Offset: " + std::to_string(expected_offset)};
}

ApiError chunk_size_invalid(std::uint64_t expected_length) {
  return ApiError{400, codes::chunk_size_invalid,
                  "Für diesen Uploadblock werden genau " + std::to_string(expected_length) + " Bytes erwartet."};
}

}  // namespace mirn::api::errors
