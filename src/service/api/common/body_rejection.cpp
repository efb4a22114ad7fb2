#include "service/api/common/body_rejection.h"

#include <cstddef>

#include "service/api/common/header_lookup.h"

namespace mirn::api {
namespace {

bool is_tchar(char c) noexcept {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool is_blank(char c) noexcept { return c == ' ' || c == '\t'; }

char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// A small cursor over a media type: type "/" subtype *( OWS ";" OWS
// [ name "=" ( token / quoted-string ) ] ).
class MediaTypeScanner {
 public:
  explicit MediaTypeScanner(std::string_view text) : text_(text) {}

  std::string_view token() {
    std::size_t start = pos_;
    while (pos_ < text_.size() && is_tchar(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  bool take(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  void skip_blanks() {
    while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
  }

  bool quoted_string() {
    if (!take('"')) return false;
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == '"') return true;
      if (c == '\\') {
        if (pos_ >= text_.size()) return false;
        ++pos_;
      }
    }
    return false;
  }

  bool parameters() {
    for (;;) {
      skip_blanks();
      if (at_end()) return true;
      if (!take(';')) return false;
      skip_blanks();
      if (at_end() || peek() == ';') continue;
      if (token().empty() || !take('=')) return false;
      if (peek() == '"') {
        if (!quoted_string()) return false;
      } else if (token().empty()) {
        return false;
      }
    }
  }

  bool at_end() const { return pos_ == text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::uint16_t rejection_status(BodyRejection rejection) noexcept {
  switch (rejection) {
    case BodyRejection::content_type:
      return 415;
    case BodyRejection::too_large:
      return 413;
    case BodyRejection::unreadable:
      return 400;
    case BodyRejection::syntax:
      return 400;
    case BodyRejection::data:
      return 422;
  }
  return 400;
}

bool is_json_content_type(std::optional<std::string_view> content_type) noexcept {
  if (!content_type || !is_printable_header_value(*content_type)) return false;
  MediaTypeScanner scanner{trim_blanks(*content_type)};
  std::string_view type = scanner.token();
  if (type.empty() || !scanner.take('/')) return false;
  std::string_view subtype = scanner.token();
  if (subtype.empty() || !scanner.parameters()) return false;
  if (!equals_ignoring_case(type, "application")) return false;
  constexpr std::string_view suffix = "+json";
  if (equals_ignoring_case(subtype, "json")) return true;
  return subtype.size() > suffix.size() && equals_ignoring_case(subtype.substr(subtype.size() - suffix.size()), suffix);
}

}  // namespace mirn::api
