#include "assets/page_content_type.h"

#include <algorithm>
#include <array>
#include <string>

namespace mirn::assets {
namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";

struct ExtensionType {
  std::string_view extension;  // lower case
  std::string_view type;
};

// What the pages' builds emit, and a few neighbours of it.
constexpr std::array<ExtensionType, 12> kContentTypes{{
    {"css", "text/css"},
    {"gif", "image/gif"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"webp", "image/webp"},
}};

// The text after the last "." of the last component ("/" or "\" separate
// components); none when the component has no "." or only a leading one.
std::string_view extension_of(std::string_view name) noexcept {
  const auto slash = name.find_last_of("/\\");
  const std::string_view component = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const auto dot = component.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return component.substr(dot + 1);
}

bool is_clean_header_value(std::string_view value) noexcept {
  return std::ranges::none_of(value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

}  // namespace

std::string_view page_content_type(std::string_view name) noexcept {
  std::string extension{extension_of(name)};
  std::ranges::transform(extension, extension.begin(),
                         [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  for (const auto& known : kContentTypes) {
    if (known.extension == extension) return is_clean_header_value(known.type) ? known.type : kOctetStream;
  }
  return kOctetStream;
}

}  // namespace mirn::assets
