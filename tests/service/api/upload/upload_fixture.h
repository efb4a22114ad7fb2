#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "domain/shares/final_name_commit.h"
#include "domain/shares/inbox_work_folder.h"
#include "platform/fs/temp_folder.h"
#include "service/api/upload/upload_folders.h"

namespace mirn::testing {

inline std::span<const std::byte> bytes_of(std::string_view text) { return std::as_bytes(std::span(text)); }

// A real inbox with its work folder in a fresh temporary folder, anchored
// like the running service anchors it, with a free-space figure the test
// sets.
class InboxFixture {
 public:
  InboxFixture() {
    inbox_path_ = temp_.make_folder("inbox");
    work_path_ = temp_.make_folder("inbox/.mirn");
    folders_.inbox = *shares::anchor_share_folder(inbox_path_);
    folders_.work = *shares::anchor_share_folder(work_path_);
    folders_.inbox_path = inbox_path_;
    folders_.free_space = [this](std::string_view) -> std::expected<std::uint64_t, std::error_code> {
      return free_bytes.load();
    };
  }

  std::unique_ptr<platform::OpenFile> new_partial(std::string_view id = "u1") {
    return std::move(
        *shares::create_partial_file(*folders_.work, std::string(id) + std::string(shares::kPartialFileExtension)));
  }
  std::string partial_path(std::string_view id = "u1") const {
    return work_path_ + "/" + std::string(id) + std::string(shares::kPartialFileExtension);
  }

  const TempFolder& temp() const { return temp_; }
  const std::string& inbox_path() const { return inbox_path_; }
  const std::string& work_path() const { return work_path_; }
  api::UploadFolders& folders() { return folders_; }

  std::atomic<std::uint64_t> free_bytes{std::uint64_t{1} << 40};

 private:
  TempFolder temp_;
  std::string inbox_path_;
  std::string work_path_;
  api::UploadFolders folders_;
};

}  // namespace mirn::testing
