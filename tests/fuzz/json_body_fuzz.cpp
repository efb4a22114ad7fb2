// The JSON body readers: an accepted body is one valid JSON text, and the
// record it gives holds values of the kinds its fields promise.

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "fuzz/record_kinds.h"
#include "service/api/common/json_record_reader.h"
#include "service/api/common/request_readers.h"

using mirn::fuzz::check;

MIRN_FUZZ_TARGET {
  const std::string_view body = mirn::fuzz::as_text(data, size);
  if (auto record = mirn::api::read_json_record(body, mirn::fuzz::kEveryKind)) {
    mirn::fuzz::check_record(mirn::fuzz::kEveryKind, *record);
    check(nlohmann::json::accept(body), "an accepted body is valid JSON");
  }
  if (mirn::api::read_auth_request(body)) check(nlohmann::json::accept(body), "an accepted login body is valid JSON");
  if (mirn::api::read_create_upload_request(body)) {
    check(nlohmann::json::accept(body), "an accepted upload body is valid JSON");
  }
  return 0;
}
