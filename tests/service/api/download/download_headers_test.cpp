#include "service/api/download/download_headers.h"

#include <gtest/gtest.h>

namespace mirn::api {
namespace {

namespace http = boost::beast::http;

std::string header(const http::fields& fields, http::field name) {
  const auto it = fields.find(name);
  return it == fields.end() ? std::string("<none>") : std::string(it->value());
}

TEST(DownloadHeaders, WholeFile) {
  http::fields fields;
  fields.set(http::field::content_type, "text/plain");  // replaced, not doubled
  download_headers(fields, "Bericht 2024.pdf", 1000, ByteRange{.start = 0, .end = 999, .partial = false});
  EXPECT_EQ(header(fields, http::field::content_type), "application/octet-stream");
  EXPECT_EQ(fields.count(http::field::content_type), 1u);
  EXPECT_EQ(header(fields, http::field::accept_ranges), "bytes");
  EXPECT_EQ(header(fields, http::field::content_length), "1000");
  EXPECT_EQ(header(fields, http::field::content_disposition), "attachment; filename*=UTF-8''Bericht%202024%2Epdf");
  EXPECT_EQ(header(fields, http::field::content_range), "<none>");
}

TEST(DownloadHeaders, PartialSpanAndEmptyFile) {
  http::fields partial;
  download_headers(partial, "a", 1000, ByteRange{.start = 990, .end = 999, .partial = true});
  EXPECT_EQ(header(partial, http::field::content_length), "10");
  EXPECT_EQ(header(partial, http::field::content_range), "bytes 990-999/1000");

  http::fields empty;
  download_headers(empty, "a", 0, ByteRange{.start = 0, .end = 0, .partial = false});
  EXPECT_EQ(header(empty, http::field::content_length), "0");
}

TEST(DownloadHeaders, FileNameEncoding) {
  EXPECT_EQ(content_disposition_for("\xC3\x9C"
                                    "bersicht.txt"),
            "attachment; filename*=UTF-8''%C3%9Cbersicht%2Etxt");
  EXPECT_EQ(content_disposition_for("Abc019xyZ"), "attachment; filename*=UTF-8''Abc019xyZ");
  EXPECT_EQ(content_disposition_for("-_.~'%\""), "attachment; filename*=UTF-8''%2D%5F%2E%7E%27%25%22");
  EXPECT_EQ(content_disposition_for(std::string("\r\n\0", 3)), "attachment; filename*=UTF-8''%0D%0A%00");
}

}  // namespace
}  // namespace mirn::api
