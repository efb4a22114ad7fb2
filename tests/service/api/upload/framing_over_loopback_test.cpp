// How the service delimits a request's body by its Transfer-Encoding, as a
// logged-in phone's connection meets it: the real service, guard and router
// on loopback, spoken to in raw bytes.

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/api/upload/live_upload_service.h"

namespace mirn::testing {
namespace {

constexpr std::string_view kCreateBody = R"({"name":"a.txt","size":5,"lastModified":1})";

class FramingOverLoopback : public ::testing::Test {
 protected:
  // The head of an upload creation with `framing` as its own header lines.
  std::string create_head(const Phone& phone, std::string_view framing, std::string_view version = "HTTP/1.1") const {
    return "POST /api/v1/uploads " + std::string{version} + "\r\nHost: " + live.authority() + "\r\nOrigin: http://" +
           live.authority() + "\r\nCookie: mirn_session=" + phone.cookie + "\r\nx-mirn-csrf: " + phone.csrf +
           "\r\nContent-Type: application/json\r\n" + std::string{framing} + "\r\n";
  }

  std::string session_request(const Phone& phone) const {
    return "GET /api/v1/session HTTP/1.1\r\nHost: " + live.authority() + "\r\nCookie: mirn_session=" + phone.cookie +
           "\r\n\r\n";
  }

  static std::string chunked(std::string_view body) {
    char size[20];
    std::snprintf(size, sizeof size, "%zx", body.size());
    return std::string{size} + "\r\n" + std::string{body} + "\r\n0\r\n\r\n";
  }

  LiveUploadService live{1024};
};

// Only chunked alone, in any case, frames a body; every other list is
// refused with the connection closed, and the request sent where its body
// would be is never read. Chunked after another coding frames the body but
// the coding is one the service does not decode.
TEST_F(FramingOverLoopback, TransferEncodingOtherThanChunkedIsRefusedAndNothingAfterItIsRead) {
  const auto phone = live.log_in();
  struct Case {
    std::string name;
    std::string framing;  // header lines, each ending in CRLF
    std::string version = "HTTP/1.1";
    unsigned status = 400;
    std::string code = "TRANSFER_ENCODING_INVALID";
  };
  const std::vector<Case> cases = {
      {"identity", "Transfer-Encoding: identity\r\n"},
      {"gzip", "Transfer-Encoding: gzip\r\n"},
      {"chunked then gzip", "Transfer-Encoding: chunked, gzip\r\n"},
      {"chunked twice", "Transfer-Encoding: chunked, chunked\r\n"},
      {"folded chunked", "Transfer-Encoding:\r\n chunked\r\n"},
      {"folded list", "Transfer-Encoding: gzip,\r\n\tchunked\r\n"},
      {"chunked with a parameter", "Transfer-Encoding: chunked;q=1\r\n"},
      {"no coding", "Transfer-Encoding: \r\n"},
      {"not a token", "Transfer-Encoding: chun(ked\r\n"},
      {"identity with a length", "Transfer-Encoding: identity\r\nContent-Length: 5\r\n"},
      {"chunked in HTTP/1.0", "Transfer-Encoding: chunked\r\n", "HTTP/1.0"},
      {"gzip then chunked", "Transfer-Encoding: gzip, chunked\r\n", "HTTP/1.1", 501, "TRANSFER_ENCODING_UNSUPPORTED"},
      {"gzip and chunked in two fields", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", "HTTP/1.1", 501,
       "TRANSFER_ENCODING_UNSUPPORTED"},
      {"unknown coding then chunked", "Transfer-Encoding: br, chunked\r\n", "HTTP/1.1", 501,
       "TRANSFER_ENCODING_UNSUPPORTED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClient connection(live.port, phone.source);
    connection.send(create_head(phone, c.framing, c.version) + session_request(phone));
    auto reply = connection.receive();
    EXPECT_EQ(reply.result_int(), c.status) << reply.body();
    EXPECT_EQ(code_of(reply), c.code);
    EXPECT_FALSE(reply.keep_alive());
    EXPECT_TRUE(connection.closed_by_server()) << "the bytes after the header were read as a request";
  }
}

TEST_F(FramingOverLoopback, ChunkedAloneInAnyCaseFramesTheBodyAndKeepsTheConnection) {
  const auto phone = live.log_in();
  for (const std::string framing :
       {"Transfer-Encoding: chunked\r\n", "Transfer-Encoding: Chunked \r\n", "Transfer-Encoding: , CHUNKED\r\n"}) {
    SCOPED_TRACE(framing);
    HttpClient connection(live.port, phone.source);
    connection.send(create_head(phone, framing) + chunked(kCreateBody) + session_request(phone));
    auto created = connection.receive();
    EXPECT_EQ(created.result_int(), 200) << created.body();
    EXPECT_TRUE(created.keep_alive());
    EXPECT_EQ(connection.receive().result_int(), 200);
  }
}

// Stays as the parser has it: a header with both is no request at all.
TEST_F(FramingOverLoopback, ChunkedWithALengthEndsTheConnectionUnanswered) {
  const auto phone = live.log_in();
  HttpClient connection(live.port, phone.source);
  connection.send(create_head(phone, "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n") + session_request(phone));
  EXPECT_TRUE(connection.closed_by_server());
}

}  // namespace
}  // namespace mirn::testing
