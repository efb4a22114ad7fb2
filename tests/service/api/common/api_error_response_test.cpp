/*
 * Pins down what a client gets when a request fails: the HTTP status, the JSON body with its
 * machine-readable code and German message, and the fields of the reply. The first tests build
 * replies from catalogue entries and compare the exact bytes. The later ones check the catalogue
 * itself, where some entries are functions that put run-time values into the text or pick a
 * status. Statuses, codes and sentences are compared literally, so a change of wording in the
 * catalogue has to be repeated here.
 */
#include "service/api/common/api_error_response.h"

#include <iterator>

#include <boost/beast/http/field.hpp>
#include <gtest/gtest.h>

#include "service/api/common/error_catalogue.h"

namespace mirn::api {
namespace {

namespace http = boost::beast::http;

TEST(ApiErrorResponse, WritesCompactBodyWithJsonContentTypeOnly) {
  auto response = api_error_response(errors::request_limit);
  EXPECT_EQ(response.result_int(), 429u);
  EXPECT_EQ(response[http::field::content_type], "application/json");
  // A count of one shows that no Content-Length is set yet and that the security headers are
  // missing too; apply_security_headers() adds those in a step of its own.
  EXPECT_EQ(std::distance(response.begin(), response.end()), 1);
  EXPECT_EQ(response.body(), R"({"code":"REQUEST_LIMIT","message":"Es laufen bereits zu viele Anfragen."})");
}

TEST(ApiErrorResponse, KeepsStatusAndWritesUmlautsAsUtf8) {
  auto misdirected = api_error_response(errors::host_rejected);
  EXPECT_EQ(misdirected.result_int(), 421u);
  EXPECT_EQ(misdirected.body(), "{\"code\":\"HOST_REJECTED\",\"message\":\"Ung\xC3\xBCltiger Host-Header.\"}");
  EXPECT_EQ(api_error_response(errors::connection_capacity).result_int(), 503u);
  EXPECT_EQ(api_error_response(errors::inbox_file_limit).result_int(), 507u);
}

TEST(ApiErrorResponse, EscapesMessagesAndNeverThrowsOnBrokenText) {
  ApiError quoted{400, codes::name_invalid, "a \"b\" \\ c\n"};
  EXPECT_EQ(api_error_body(quoted), R"({"code":"NAME_INVALID","message":"a \"b\" \\ c\n"})");
  // The byte FF cannot occur in UTF-8. It is replaced by U+FFFD (EF BF BD) while x and y stay, so
  // even a damaged message yields a body that parses.
  ApiError broken{400, codes::name_invalid, "x\xFFy"};
  EXPECT_EQ(api_error_body(broken), "{\"code\":\"NAME_INVALID\",\"message\":\"x\xEF\xBF\xBDy\"}");
}

TEST(ErrorCatalogue, FormatsRunTimeNumbersIntoMessages) {
  struct Case {
    ApiError error;
    std::uint16_t status;
    std::string_view code;
    std::string_view message;
  };
  // 18446744073709551615 is the largest unsigned 64-bit value; formatted as a signed number it
  // would read -1.
  const Case cases[] = {
      {errors::code_invalid(8), 401, "CODE_INVALID", "Der 8-stellige Zugangscode ist nicht richtig."},
      {errors::device_name_invalid(64), 400, "DEVICE_NAME_INVALID",
       "Der Gerätename darf höchstens 64 Zeichen enthalten und keine Steuerzeichen verwenden."},
      {errors::offset_mismatch(18446744073709551615ULL), 409, "OFFSET_MISMATCH",
       "Erwarteter Offset: 18446744073709551615"},
      {errors::chunk_size_invalid(8388608), 400, "CHUNK_SIZE_INVALID",
       "Für diesen Uploadblock werden genau 8388608 Bytes erwartet."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.status, c.status) << c.code;
    EXPECT_EQ(c.error.code, c.code);
    EXPECT_EQ(c.error.message, c.message);
  }
}

// Each reason a name cannot be stored has its own sentence, all under
// NAME_INVALID.
TEST(ErrorCatalogue, NamesTheReasonANameCannotBeStored) {
  using shares::UploadNameError;
  struct Case {
    UploadNameError reason;
    std::string_view message;
  };
  const Case cases[] = {
      {UploadNameError::inbox_path_too_long, "Der Uploadordner ist für einen sicheren Zielpfad zu lang."},
      {UploadNameError::invalid_name, "Ungültiger Dateiname."},
      {UploadNameError::name_too_long, "Der Dateiname ist für den Zielpfad zu lang."},
      {UploadNameError::not_held_by_drive,
       "Der Datenträger des Upload-Eingangs kann diesen Dateinamen nicht speichern."},
  };
  for (const auto& c : cases) {
    const ApiError error = errors::name_invalid(c.reason);
    // Comparing whole ApiError values ties status and code for each reason as well, which leaves
    // the sentence as the one part that differs.
    EXPECT_EQ(error, ApiError(400, codes::name_invalid, std::string(c.message))) << c.message;
  }
}

TEST(ErrorCatalogue, BodyErrorsTakeTheStatusOfTheRejection) {
  struct Case {
    BodyRejection rejection;
    std::uint16_t status;
  };
  const Case cases[] = {
      {BodyRejection::content_type, 415}, {BodyRejection::too_large, 413}, {BodyRejection::unreadable, 400},
      {BodyRejection::syntax, 400},       {BodyRejection::data, 422},
  };
  for (const auto& c : cases) {
    // Login and upload share the mapping from rejection to status but keep their own code and
    // message. The text is the same for syntax and data, so a client can tell these two apart by
    // 400 and 422 alone.
    auto login = errors::auth_body_invalid(c.rejection);
    auto upload = errors::upload_body_invalid(c.rejection);
    EXPECT_EQ(login.status, c.status);
    EXPECT_EQ(upload.status, c.status);
    EXPECT_EQ(login, (ApiError{c.status, "AUTH_BODY_INVALID", "Der Zugangscode konnte nicht gelesen werden."}));
    EXPECT_EQ(upload, (ApiError{c.status, "UPLOAD_BODY_INVALID", "Die Uploadinformationen sind ungültig."}));
  }
}

}  // namespace
}  // namespace mirn::api
