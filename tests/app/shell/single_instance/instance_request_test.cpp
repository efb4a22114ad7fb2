/*
 * Checks the one-line text by which a later start asks for the window: "show", optionally a space
 * and an activation token, then a newline. Encoder and decoder are run against each other for
 * well-formed tokens, the encoder alone for text that is no token, and the decoder alone for bytes
 * it must not accept. The decoder separates input that can still grow into a request (incomplete)
 * from input that cannot (invalid), which tells a reader whether to wait for more.
 */
#include "app/shell/single_instance/instance_request.h"

#include <string>

#include <gtest/gtest.h>

namespace mirn::app::shell {
namespace {

// The longest token still accepted; with one more 'k' it is refused for its length alone.
const std::string kLongest(kMaxActivationTokenBytes, 'k');

TEST(ShowRequest, EveryTokenOfTheFormGoesOverWholeAndEveryPrefixWaitsForMore) {
  for (const std::string& token :
       {std::string(), std::string("x"), std::string("gnome-shell/mirn/2207-1-host_TIME10234"),
        std::string("xfce4-panel-1234-host-mirn-0_TIME99"), std::string("!~"), kLongest}) {
    const std::string request = encode_show_request(token);
    ASSERT_LE(request.size(), kMaxShowRequestBytes);
    const auto decoded = decode_show_request(request);
    ASSERT_TRUE(decoded.has_value()) << request;
    EXPECT_EQ(decoded->activation_token, token);
    // A later start's request may arrive in any number of pieces.
    for (std::size_t size = 0; size < request.size(); ++size) {
      // Only the newline completes a request: for the token "x" the pieces from "" up to "show x"
      // are all incomplete.
      EXPECT_EQ(decode_show_request(request.substr(0, size)), std::unexpected(ShowRequestError::incomplete))
          << request.substr(0, size);
    }
  }
  // The plain request is the one every earlier build sends and understands.
  EXPECT_EQ(encode_show_request({}), "show\n");
}

TEST(ShowRequest, WhatIsNoTokenIsLeftOutOfTheRequest) {
  // Each value breaks one rule: a space, a newline that would smuggle in a second request, a tab,
  // DEL, bytes beyond ASCII, NUL, and one byte too many. The encoder falls back to the plain
  // request rather than failing.
  for (const std::string& token :
       {std::string("two words"), std::string("a\nshow b"), std::string("tab\there"), std::string("t\x7f"),
        std::string("t\xc3\xb6k"), std::string(1, '\0'), kLongest + "k"}) {
    EXPECT_FALSE(is_activation_token(token)) << token;
    EXPECT_EQ(encode_show_request(token), "show\n") << token;
  }
}

TEST(ShowRequest, AnythingButOneRequestLineIsRefused) {
  const struct {
    std::string received;
    ShowRequestError error;
  } cases[] = {
      {"", ShowRequestError::incomplete},
      {"sho", ShowRequestError::incomplete},
      {"show " + kLongest, ShowRequestError::incomplete},
      // Longer than any request: the connection is dropped without reading on.
      {"show " + kLongest + "k", ShowRequestError::invalid},
      {"show " + kLongest + "k\n", ShowRequestError::invalid},
      {"show \n", ShowRequestError::invalid},
      {"show  t\n", ShowRequestError::invalid},
      {"show me everything\n", ShowRequestError::invalid},
      {"show t\x01\n", ShowRequestError::invalid},
      {"show t\xc3\xb6k\n", ShowRequestError::invalid},
      {"show\r\n", ShowRequestError::invalid},
      {"showt\n", ShowRequestError::invalid},
      {"shown\n", ShowRequestError::invalid},
      {"SHOW\n", ShowRequestError::invalid},
      {"hello", ShowRequestError::invalid},
      {"show\tt", ShowRequestError::invalid},
      {"\n", ShowRequestError::invalid},
      // Nothing may follow the line.
      {"show\n\n", ShowRequestError::invalid},
      {"show a\nshow b\n", ShowRequestError::invalid},
      {std::string("show\n\0", 6), ShowRequestError::invalid},
  };
  for (const auto& c : cases) {
    // Cut to 40 bytes, since some cases carry a token of full length.
    EXPECT_EQ(decode_show_request(c.received), std::unexpected(c.error)) << c.received.substr(0, 40);
  }
}

}  // namespace
}  // namespace mirn::app::shell
