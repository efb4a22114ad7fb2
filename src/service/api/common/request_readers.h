#pragma once

#include <expected>
#include <string_view>

#include "service/api/common/body_rejection.h"
#include "service/api/common/query_record_reader.h"
#include "service/api/common/request_records.h"

// Readers of the request records. A JSON reader fails with
// BodyRejection::syntax or BodyRejection::data (json_record_reader.h); a
// query reader takes the query component of the target (query_of_target)
// and fails with QueryRejected. No failure carries a parser text.
namespace mirn::api {

[[nodiscard]] std::expected<AuthRequest, BodyRejection> read_auth_request(std::string_view body);
[[nodiscard]] std::expected<CreateUploadRequest, BodyRejection> read_create_upload_request(std::string_view body);

[[nodiscard]] std::expected<ListingQuery, QueryRejected> read_listing_query(std::string_view query);
[[nodiscard]] std::expected<DownloadQuery, QueryRejected> read_download_query(std::string_view query);

}  // namespace mirn::api
