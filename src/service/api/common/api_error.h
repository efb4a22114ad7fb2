#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mirn::api {

// One fixed error of the catalogue (error_catalogue.h): code, HTTP status
// and German sentence, all constants of the program.
struct ApiErrorEntry {
  std::string_view code;
  std::uint16_t status;
  std::string_view message;
};

// The phone API's error value. It owns only its message; the code is a
// catalogue constant that outlives every error.
struct ApiError {
  std::string message;
  std::string_view code;
  std::uint16_t status;

  ApiError(std::uint16_t status, std::string_view code, std::string message)
      : message(std::move(message)), code(code), status(status) {}

  // Lets a handler return a catalogue entry where an ApiError is expected.
  ApiError(const ApiErrorEntry& entry)  // NOLINT(google-explicit-constructor)
      : message(entry.message), code(entry.code), status(entry.status) {}

  bool operator==(const ApiError&) const = default;
};

}  // namespace mirn::api
