// Uploads into an inbox on the drives users plug in (NTFS, exFAT, FAT32
// through their FUSE drivers), through the real service over loopback:
// their drivers refuse a rename that must not replace, and exFAT and FAT
// refuse links too; fusefat refuses every letter outside ASCII in a name,
// and ntfs-3g trips over long names when it renames onto them. And into an
// encrypting folder (encfs), whose names are shorter than 255 bytes.

#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "service/api/upload/live_upload_service.h"
#include "support/drive_test.h"
#include "support/eventually.h"

namespace mirn::testing {
namespace {

constexpr std::uint64_t kChunkSize = 8'388'608;

std::string content_of(std::uint64_t length, unsigned seed) {
  std::string content(length, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * seed + i / 4093) & 0xFF);
  return content;
}

std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

bool is_hex(std::string_view digits) { return digits.find_first_not_of("0123456789abcdef") == std::string_view::npos; }

// "<stem> (<12 hex>)<extension>".
bool is_final_name(std::string_view name, std::string_view stem, std::string_view extension) {
  const std::size_t length = stem.size() + 15 + extension.size();
  if (name.size() != length || !name.starts_with(stem) || !name.ends_with(extension)) return false;
  std::string_view suffix = name.substr(stem.size(), 15);
  return suffix.starts_with(" (") && suffix.ends_with(")") && is_hex(suffix.substr(2, 12));
}

struct Upload {
  std::string name;
  std::string stem;
  std::string content;
  std::string id;
  std::string extension{};
};

class UploadIntoDrive : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    live_ = std::make_unique<LiveUploadService>(LiveServiceSetup{.max_upload_bytes = std::nullopt,
                                                                 .download_share = false,
                                                                 .router = {},
                                                                 .wrap_guard = {},
                                                                 .inbox = drive_root()});
  }

  void TearDown() override {
    live_.reset();
    unmount_drive();
  }

  // Sends each upload whole, completes it, and checks that it landed byte
  // for byte under its stem and extension, with nothing else left in the
  // inbox or the work folder.
  void upload_each_and_expect(const std::vector<Upload>& uploads) {
    const auto phone = live_->log_in();
    std::set<std::string> final_names{".mirn"};
    const auto work_folder = names_in(drive_root() + "/.mirn");  // its owner marker
    for (const auto& upload : uploads) {
      SCOPED_TRACE(upload.name);
      const auto id = live_->create_id(phone, upload.name, upload.content.size());
      ASSERT_FALSE(id.empty());
      auto written = live_->chunk(phone, id, 0, upload.content);
      ASSERT_EQ(written.result_int(), 200) << written.body();
      auto completed = live_->complete(phone, id);
      ASSERT_EQ(completed.result_int(), 200) << completed.body() << "\n" << drive_->driver_log();
      const auto name = nlohmann::json::parse(completed.body())["name"].get<std::string>();
      EXPECT_TRUE(is_final_name(name, upload.stem, upload.extension)) << name;
      EXPECT_TRUE(read_whole_file(drive_root() + "/" + name) == upload.content) << name << " differs";
      final_names.insert(name);
      EXPECT_EQ(names_in(drive_root()), final_names);
      // The service's last hold on the moved file may go just after the
      // reply, on another thread; until it closes, a FUSE driver keeps the
      // old name of an open file it was told to remove as a hidden one.
      // A name that stays is still a leftover, and fails below.
      (void)testing::eventually([&] { return names_in(drive_root() + "/.mirn") == work_folder; },
                                std::chrono::milliseconds{5}, std::chrono::seconds{20});
      EXPECT_EQ(names_in(drive_root() + "/.mirn"), work_folder);
    }
  }

  std::unique_ptr<LiveUploadService> live_;
};

TEST_P(UploadIntoDrive, UploadsOfOneAndOfSeveralChunksLandByteIdenticalUnderNamesThatDifferOnlyInCase) {
  const auto phone = live_->log_in();
  std::vector<Upload> uploads{{"Photo.jpg", "Photo", content_of(100'000, 131), {}},
                              {"photo.jpg", "photo", content_of(2 * kChunkSize + 12'345, 7), {}}};
  for (auto& upload : uploads) {
    upload.id = live_->create_id(phone, upload.name, upload.content.size());
    for (std::uint64_t offset = 0; offset < upload.content.size(); offset += kChunkSize) {
      auto written =
          live_->chunk(phone, upload.id, offset, std::string_view(upload.content).substr(offset, kChunkSize));
      ASSERT_EQ(written.result_int(), 200) << upload.name << " at " << offset << ": " << written.body();
    }
  }

  std::set<std::string> final_names{".mirn"};
  for (const auto& upload : uploads) {
    auto completed = live_->complete(phone, upload.id);
    ASSERT_EQ(completed.result_int(), 200) << upload.name << ": " << completed.body() << "\n" << drive_->driver_log();
    const auto name = nlohmann::json::parse(completed.body())["name"].get<std::string>();
    EXPECT_TRUE(std::regex_match(name, std::regex{upload.stem + R"re( \([0-9a-f]{12}\)\.jpg)re"})) << name;
    EXPECT_TRUE(read_whole_file(drive_root() + "/" + name) == upload.content) << name << " differs";
    EXPECT_FALSE(exists_no_follow(live_->partial_path(upload.id))) << upload.name;
    final_names.insert(name);
  }
  EXPECT_EQ(names_in(drive_root()), final_names);
}

// NFC, NFD and letters beyond the first plane: a drive that holds them
// keeps the name exactly; FAT through fusefat gets German letters spelt
// out, other accents dropped and "_" for the rest, so that "Ä.txt" and
// "Ö.txt" stay apart, and the file lands all the same.
TEST_P(UploadIntoDrive, NamesWithLettersOutsideAsciiLandUnderANameTheDriveHolds) {
  const bool ascii_only = GetParam() == DriveKind::fat32;
  std::vector<Upload> uploads{
      {"Präsentation.pdf", ascii_only ? "Praesentation" : "Präsentation", content_of(70'000, 3), {}, ".pdf"},
      {"U\u0308bersicht.txt", ascii_only ? "Uebersicht" : "Übersicht", content_of(1'000, 5), {}, ".txt"},
      {"😀 Foto 👍.jpg", ascii_only ? "_ Foto _" : "😀 Foto 👍", content_of(9'000, 11), {}, ".jpg"},
      {"Ä.txt", ascii_only ? "Ae" : "Ä", content_of(10, 29), {}, ".txt"},
      {"Ö.txt", ascii_only ? "Oe" : "Ö", content_of(11, 31), {}, ".txt"},
      {"Ü.txt", ascii_only ? "Ue" : "Ü", content_of(12, 37), {}, ".txt"},
      {"😀.txt", ascii_only ? "_" : "😀", content_of(13, 41), {}, ".txt"},
      {"Café Straße.jpg", ascii_only ? "Cafe Strasse" : "Café Straße", content_of(14, 43), {}, ".jpg"}};
  upload_each_and_expect(uploads);
}

// Names up to the longest final name land alone, each after the other,
// with no empty file under a cut name beside them.
TEST_P(UploadIntoDrive, LongNamesLandWithNothingElseInTheInbox) {
  // Final names of 240 units: the stem is cut to make room for the suffix;
  // a name over 240 units has lost its extension already when it was made
  // safe.
  std::vector<Upload> uploads{
      {std::string(230, 'A') + ".pdf", std::string(221, 'A'), content_of(1'000, 13), {}, ".pdf"},
      {std::string(236, 'A') + ".pdf", std::string(221, 'A'), content_of(2'000, 17), {}, ".pdf"},
      {std::string(246, 'L') + ".txt", std::string(225, 'L'), content_of(3'000, 19), {}, ""},
      {std::string(200, 'B') + ".pdf", std::string(200, 'B'), content_of(4'000, 23), {}, ".pdf"}};
  upload_each_and_expect(uploads);
}

INSTANTIATE_TEST_SUITE_P(Drives, UploadIntoDrive, kEveryDriveKind, drive_test_name);

// encfs holds names of up to 175 bytes: a longer name is cut at create, so
// that the file lands after its last byte instead of failing there; a name
// of which no cut fits is refused before the phone sends a byte.
class UploadIntoShortNameDrive : public UploadIntoDrive {};

TEST_P(UploadIntoShortNameDrive, ALongNameLandsCutToWhatTheDriveHolds) {
  // 156 bytes of stem, the suffix and ".pdf" make the 175.
  upload_each_and_expect({{std::string(200, 'A') + ".pdf", std::string(156, 'A'), content_of(5'000, 47), {}, ".pdf"},
                          {std::string(150, 'C') + ".txt", std::string(150, 'C'), content_of(6'000, 53), {}, ".txt"}});
}

TEST_P(UploadIntoShortNameDrive, ANameNoFormOfWhichTheDriveHoldsIsRefusedAtCreateAndLeavesNothing) {
  const auto phone = live_->log_in();
  const auto work_folder = names_in(drive_root() + "/.mirn");  // its owner marker
  const std::string name = "a." + std::string(170, 'x');
  auto refused = live_->create(phone, R"({"name":")" + name + R"(","size":5,"lastModified":1})");
  EXPECT_EQ(refused.result_int(), 400);
  EXPECT_EQ(refused.body(),
            R"({"code":"NAME_INVALID","message":"Der Datenträger des Upload-Eingangs kann diesen Dateinamen nicht )"
            R"(speichern."})");
  EXPECT_EQ(names_in(drive_root() + "/.mirn"), work_folder);
  EXPECT_EQ(names_in(drive_root()), std::set<std::string>{".mirn"});
  // Nothing of it stays held: the next upload is made and lands.
  upload_each_and_expect({{"next.txt", "next", content_of(5, 59), {}, ".txt"}});
}

INSTANTIATE_TEST_SUITE_P(Drives, UploadIntoShortNameDrive, ::testing::Values(DriveKind::encfs), drive_test_name);

}  // namespace
}  // namespace mirn::testing
