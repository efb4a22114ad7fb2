#include "app/shell/single_instance/instance_request.h"

#include <algorithm>

namespace mirn::app::shell {

namespace {

constexpr std::string_view kVerb = "show";

[[nodiscard]] bool is_token_character(char c) { return c > ' ' && c < 0x7f; }

// Whether `line` (no newline) can still grow into a request.
[[nodiscard]] bool starts_a_request(std::string_view line) {
  if (line.size() <= kVerb.size()) return kVerb.starts_with(line);
  if (!line.starts_with(kVerb) || line[kVerb.size()] != ' ') return false;
  const std::string_view token = line.substr(kVerb.size() + 1);
  return token.size() <= kMaxActivationTokenBytes && std::ranges::all_of(token, is_token_character);
}

}  // namespace

bool is_activation_token(std::string_view token) {
  return !token.empty() && token.size() <= kMaxActivationTokenBytes && std::ranges::all_of(token, is_token_character);
}

std::string encode_show_request(std::string_view activation_token) {
  std::string request(kVerb);
  if (is_activation_token(activation_token)) {
    request += ' ';
    request += activation_token;
  }
  request += '\n';
  return request;
}

std::expected<ShowRequest, ShowRequestError> decode_show_request(std::string_view received) {
  const auto end = received.find('\n');
  if (end == std::string_view::npos) {
    if (received.size() >= kMaxShowRequestBytes || !starts_a_request(received)) {
      return std::unexpected(ShowRequestError::invalid);
    }
    return std::unexpected(ShowRequestError::incomplete);
  }
  if (end + 1 != received.size()) return std::unexpected(ShowRequestError::invalid);
  const std::string_view line = received.substr(0, end);
  if (line == kVerb) return ShowRequest{};
  // Past the verb and its blank, with a token of at least one character.
  if (line.size() <= kVerb.size() + 1 || !starts_a_request(line)) return std::unexpected(ShowRequestError::invalid);
  return ShowRequest{.activation_token = std::string(line.substr(kVerb.size() + 1))};
}

}  // namespace mirn::app::shell
