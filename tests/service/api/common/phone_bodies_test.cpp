/*
 * Compares the JSON bodies with exact strings, so key order, key spelling and the form of absent
 * values are part of what is fixed. The writers return a result that can fail, which is why the
 * tests dereference it where they expect text.
 */
#include "service/api/common/phone_bodies.h"

#include <gtest/gtest.h>

namespace mirn::api {
namespace {

TEST(PhoneBodies, EveryKeyInItsOrder) {
  // The expected text spells out 8388608, so a changed upload_limits::chunk_size fails here.
  EXPECT_EQ(*write_upload_status_body({"u-1", 8, 20, upload_limits::chunk_size, "svc", 1700000000000}),
            R"({"uploadId":"u-1","offset":8,"totalBytes":20,"chunkSize":8388608,"serviceId":"svc",)"
            R"("lastModified":1700000000000})");
  EXPECT_EQ(*write_session_bootstrap_body({"svc", "csrf", true, false, std::nullopt}),
            R"({"serviceId":"svc","csrfToken":"csrf","downloadEnabled":true,"uploadEnabled":false,)"
            R"("maxUploadBytes":null})");
  EXPECT_EQ(*write_final_name_body("Bild (2).jpg"), R"({"name":"Bild (2).jpg"})");

  // The query, the next cursor and the next page are left at their defaults. The first is written
  // as an empty string and the other two as null; none of the keys is dropped.
  DirectoryPage page;
  page.path = "Fotos";
  page.entries.push_back({"Ä.txt", "Fotos/Ä.txt", shares::EntryKind::file, 3, std::nullopt});
  page.entries.push_back({"Neu", "Fotos/Neu", shares::EntryKind::directory, 0, "2026-01-02T03:04:05+00:00"});
  EXPECT_EQ(*write_directory_page_body(page),
            R"({"path":"Fotos","query":"","entries":[{"name":"Ä.txt","path":"Fotos/Ä.txt","kind":"file","size":3,)"
            R"("modifiedAt":null},{"name":"Neu","path":"Fotos/Neu","kind":"directory","size":0,)"
            R"("modifiedAt":"2026-01-02T03:04:05+00:00"}],"nextCursor":null,"nextPage":null})");
}

TEST(PhoneBodies, InvalidUtf8IsAWriteFailureNotAnException) {
  // The four bytes are b, a, d and FF. Error bodies replace such a byte, but a file name with it
  // is not written at all.
  EXPECT_FALSE(write_final_name_body(std::string("bad\xff", 4)));
}

}  // namespace
}  // namespace mirn::api
