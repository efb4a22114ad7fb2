#include "service/api/download/download_headers.h"

namespace mirn::api {
namespace {

namespace http = boost::beast::http;

bool is_ascii_alphanumeric(unsigned char byte) noexcept {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9');
}

}  // namespace

std::string content_disposition_for(std::string_view display_name) {
  static constexpr char hex_digits[] = "0123456789ABCDEF";
  std::string value = "attachment; filename*=UTF-8''";
  value.reserve(value.size() + display_name.size() * 3);
  for (const char c : display_name) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_ascii_alphanumeric(byte)) {
      value.push_back(c);
      continue;
    }
    value.push_back('%');
    value.push_back(hex_digits[byte >> 4]);
    value.push_back(hex_digits[byte & 0x0F]);
  }
  return value;
}

void download_headers(http::fields& headers, std::string_view display_name, std::uint64_t size,
                      const ByteRange& range) {
  const std::uint64_t length = size == 0 ? 0 : range.length();
  headers.set(http::field::content_type, "application/octet-stream");
  headers.set(http::field::accept_ranges, "bytes");
  headers.set(http::field::content_length, std::to_string(length));
  headers.set(http::field::content_disposition, content_disposition_for(display_name));
  if (!range.partial) return;
  headers.set(http::field::content_range,
              "bytes " + std::to_string(range.start) + "-" + std::to_string(range.end) + "/" + std::to_string(size));
}

}  // namespace mirn::api
