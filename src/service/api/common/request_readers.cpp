/*
 * Turns request bodies and query strings into typed records. Each reader passes its field table to
 * the shared JSON or query reader, returns that reader's error as it is, and otherwise takes the
 * values out by position. A table's order and the indexes in its reader must therefore change
 * together, and each take call must suit the kind in the table.
 */
#include "service/api/common/request_readers.h"

#include <array>

#include "service/api/common/json_record_reader.h"
#include "service/api/common/record_fields.h"

namespace mirn::api {
namespace {

constexpr std::array kAuthRequestFields{
    FieldSpec{"code", FieldKind::text},
    FieldSpec{"deviceName", FieldKind::optional_text},
};

// Keep clientToken last: a defaulted text can be left off the positional form only at its end.
constexpr std::array kCreateUploadFields{
    FieldSpec{"name", FieldKind::text},
    FieldSpec{"size", FieldKind::u64},
    FieldSpec{"lastModified", FieldKind::u64},
    FieldSpec{"clientToken", FieldKind::defaulted_text},
};

// An absent path arrives as an empty text, but an absent cursor, page or q as none.
constexpr std::array kListingQueryFields{
    FieldSpec{"path", FieldKind::defaulted_text},
    FieldSpec{"cursor", FieldKind::optional_text},
    FieldSpec{"page", FieldKind::optional_u64},
    FieldSpec{"q", FieldKind::optional_text},
};

// Unlike in a listing, path is required here: a query without it is refused, while "path=" gives
// an empty text.
constexpr std::array kDownloadQueryFields{
    FieldSpec{"path", FieldKind::text},
};

}  // namespace

std::expected<AuthRequest, BodyRejection> read_auth_request(std::string_view body) {
  auto values = read_json_record(body, kAuthRequestFields);
  if (!values) return std::unexpected(values.error());
  return AuthRequest{take_text((*values)[0]), take_optional_text((*values)[1])};
}

std::expected<CreateUploadRequest, BodyRejection> read_create_upload_request(std::string_view body) {
  auto values = read_json_record(body, kCreateUploadFields);
  if (!values) return std::unexpected(values.error());
  auto& v = *values;
  return CreateUploadRequest{take_text(v[0]), take_u64(v[1]), take_u64(v[2]), take_text(v[3])};
}

std::expected<ListingQuery, QueryRejected> read_listing_query(std::string_view query) {
  auto values = read_query_record(query, kListingQueryFields);
  if (!values) return std::unexpected(values.error());
  auto& v = *values;
  return ListingQuery{take_text(v[0]), take_optional_text(v[1]), take_optional_u64(v[2]), take_optional_text(v[3])};
}

std::expected<DownloadQuery, QueryRejected> read_download_query(std::string_view query) {
  auto values = read_query_record(query, kDownloadQueryFields);
  if (!values) return std::unexpected(values.error());
  return DownloadQuery{take_text((*values)[0])};
}

}  // namespace mirn::api
