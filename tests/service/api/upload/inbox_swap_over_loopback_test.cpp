// Creates through the real service while the inbox is swapped, again and
// again, with a link to another inbox that has a work folder of its own.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "domain/shares/inbox_work_folder.h"
#include "service/api/upload/live_upload_service.h"
#include "support/inbox_swapper.h"

namespace mirn::testing {
namespace {

std::string code_of(const Response& response) {
  auto body = nlohmann::json::parse(response.body(), nullptr, false);
  return body.is_object() && body.contains("code") ? body["code"].get<std::string>() : "<no code>";
}

// What lies in a work folder besides its owner marker.
std::vector<std::string> partial_files_in(const std::string& work_folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(work_folder)) {
    const auto name = entry.path().filename().string();
    if (name != shares::kOwnerMarkerName) names.push_back(name);
  }
  return names;
}

TEST(InboxSwapOverLoopback, ACreateMakesItsPartialFileOnlyInTheAnchoredWorkFolder) {
  constexpr int creates = 300;
  LiveUploadService live;
  const std::string moved = live.inbox_path + ".moved";
  const std::string other = live.temp.make_folder("other-inbox");
  const std::string other_work = live.temp.make_folder("other-inbox/.mirn");
  live.temp.write_file("other-inbox/.mirn/" + std::string(shares::kOwnerMarkerName), shares::kOwnerMarkerContent);
  const auto phone = live.log_in();

  int made = 0;
  int refused_as_changed = 0;
  std::vector<std::string> strays;
  for (int round = 0; round < creates; ++round) {
    const std::string json = R"({"name":"photo-)" + std::to_string(round) + R"(.jpg","size":10,"lastModified":1})";
    Response created;
    {
      InboxSwapper swapper(live.inbox_path, moved, other);
      created = live.create(phone, json);
    }
    ASSERT_FALSE(std::filesystem::is_symlink(live.inbox_path)) << "the swapper stopped half-way";
    // Looked at before the cancel, which would remove a file wherever it lies.
    for (auto& name : partial_files_in(other_work)) strays.push_back(std::move(name));

    if (created.result_int() == 409 && code_of(created) == "UPLOAD_ROOT_CHANGED") ++refused_as_changed;
    if (created.result_int() != 200) continue;
    ++made;
    const auto id = nlohmann::json::parse(created.body())["uploadId"].get<std::string>();
    EXPECT_TRUE(exists_no_follow(live.partial_path(id))) << round;
    EXPECT_EQ(live.cancel(phone, id).result_int(), 204) << round;
  }
  RecordProperty("made", made);
  RecordProperty("refused_as_changed", refused_as_changed);
  RecordProperty("strays", static_cast<int>(strays.size()));
  EXPECT_TRUE(strays.empty()) << strays.size() << " of " << made << " partial files made in the other inbox, first "
                              << strays.front();
  EXPECT_GT(made, 0);
  EXPECT_GT(refused_as_changed, 0) << "the swap never struck a create";
  EXPECT_TRUE(partial_files_in(other_work).empty());
}

}  // namespace
}  // namespace mirn::testing
