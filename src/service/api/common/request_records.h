#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The records that a phone sends besides headers. Texts stay exactly as
// sent; the handlers judge them.
namespace mirn::api {

// Body of POST /api/v1/auth.
struct AuthRequest {
  std::string code;
  std::optional<std::string> device_name;
  bool operator==(const AuthRequest&) const = default;
};

// Body of POST /api/v1/uploads.
struct CreateUploadRequest {
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t last_modified = 0;
  std::string client_token;  // empty when not sent
  bool operator==(const CreateUploadRequest&) const = default;
};

// Query of GET /api/v1/downloads.
struct ListingQuery {
  std::string path{};  // empty when not sent
  std::optional<std::string> cursor{};
  std::optional<std::uint64_t> page{};
  std::optional<std::string> q{};
  bool operator==(const ListingQuery&) const = default;
};

// Query of GET and HEAD /api/v1/download.
struct DownloadQuery {
  std::string path;
  bool operator==(const DownloadQuery&) const = default;
};

}  // namespace mirn::api
