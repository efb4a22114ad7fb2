#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace mirn::app::shell {

// The one line a later start writes to the first instance: "show\n", or "show <token>\n" when the later start was
// launched with an activation token, which lets the compositor raise the window for it. A first instance reads no
// more than kMaxShowRequestBytes of a connection, so nobody who connects makes it hold more.
inline constexpr std::size_t kMaxActivationTokenBytes = 512;
inline constexpr std::size_t kMaxShowRequestBytes = std::string_view("show \n").size() + kMaxActivationTokenBytes;

struct ShowRequest {
  std::string activation_token;  // empty: the later start had none
};

enum class ShowRequestError {
  incomplete,  // a prefix of a request: read on
  invalid,     // no request of ours, or longer than any: drop the connection
};

// A token is 1 to kMaxActivationTokenBytes printable ASCII characters without blanks. Launchers' tokens and
// startup ids are of that form; anything else would only reach the compositor as noise.
[[nodiscard]] bool is_activation_token(std::string_view token);

// A token that is no activation token is left out: the window is still shown, as for a start without one.
[[nodiscard]] std::string encode_show_request(std::string_view activation_token);

// `received` is all a connection has sent so far; a request is exactly one line, with nothing after it.
[[nodiscard]] std::expected<ShowRequest, ShowRequestError> decode_show_request(std::string_view received);

}  // namespace mirn::app::shell
