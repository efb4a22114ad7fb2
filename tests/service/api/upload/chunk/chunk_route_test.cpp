#include "service/api/upload/chunk/chunk_route.h"

#include <expected>
#include <span>
#include <string>

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/error.hpp>
#include <gtest/gtest.h>

#include "service/api/common/error_catalogue.h"
#include "service/api/upload/service_fixture.h"

namespace mirn::api {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

// A body the handler must never read.
class UnreadBody final : public service::RequestBody {
 public:
  std::optional<std::uint64_t> declared_length() const override { return 5; }
  [[nodiscard]] asio::awaitable<std::expected<std::string, boost::system::error_code>> read_all(
      std::uint64_t) override {
    ADD_FAILURE() << "the body was read";
    co_return std::unexpected(make_error_code(http::error::partial_message));
  }
  [[nodiscard]] asio::awaitable<std::expected<std::size_t, boost::system::error_code>> read_piece(
      std::span<char>, std::uint64_t) override {
    ADD_FAILURE() << "the body was read";
    co_return std::unexpected(make_error_code(http::error::partial_message));
  }
};

// A chunk that reaches its handler without the guard's admission (no
// permit, no session) is the service's own wiring failing: it is answered
// 500 with no body, as the HTTP layer answers such a fault, before anything
// of the upload is looked at.
TEST(ChunkRoute, AChunkWithoutTheGuardsAdmissionIsAnsweredBare500) {
  testing::UploadServiceFixture fixture;
  auto no_session_check = [](const http::fields&, asio::ip::address,
                             CsrfCheck) -> asio::awaitable<std::expected<service::SessionRecord, ApiError>> {
    ADD_FAILURE() << "the session was checked";
    co_return std::unexpected(ApiError(errors::auth_required));
  };
  const UploadRoutes routes{fixture.context, no_session_check};
  service::RequestHeader header;
  header.method(http::verb::patch);
  header.target("/api/v1/uploads/0b0e6c8e-1d2f-4b7a-9c3e-5f6a7b8c9d0e");
  UnreadBody body;
  service::IncomingRequest request{header, body, {{asio::ip::make_address("127.0.0.2"), 40000}, nullptr}};
  auto reply = fixture.run([&] { return upload_chunk_route(routes, request, "0b0e6c8e", ChunkAdmission{}, 1'024); });
  EXPECT_EQ(reply.message.result_int(), 500u);
  EXPECT_EQ(reply.message.body(), "");
  EXPECT_EQ(reply.message.find(http::field::content_type), reply.message.end());
}

}  // namespace
}  // namespace mirn::api
