/*
 * Checks which paths below an anchored share folder open as downloads, and how many path checks
 * may run at once. Each fixture test starts with a temporary folder holding a five-byte a.txt and
 * an anchor taken from it. Direct calls to open_download_file test the path rules, while
 * open_requested drives the coroutine that also takes permits. That coroutine shares its two
 * permit sources with the test, so permits the test holds count against it.
 */
#include "service/api/download/open_download_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "service/api/common/error_catalogue.h"

namespace mirn::api {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

class OpenDownloadFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so it needs a writable array, and
    // share_ may be set only after the call.
    char folder_template[] = "/tmp/mirn-download-open-XXXXXX";
    ASSERT_NE(::mkdtemp(folder_template), nullptr);
    share_ = folder_template;
    // The temporary stream is closed at the end of this statement, so all five bytes are written
    // before any test opens the file.
    std::ofstream(share_ / "a.txt") << "hello";
    auto anchor = shares::anchor_share_folder(share_.string());
    ASSERT_TRUE(anchor.has_value()) << anchor.error();
    anchor_ = std::move(*anchor);
  }
  void TearDown() override {
    // Work on the pool must have ended before the folder goes away.
    pool_.join();
    fs::remove_all(share_);
  }

  [[nodiscard]] std::expected<OpenedDownload, ApiError> open_requested(const std::string& path, const char* client) {
    std::optional<std::expected<OpenedDownload, ApiError>> out;
    asio::co_spawn(io_,
                   open_requested_file(anchor_, path, PathCheckLimits{service_wide_, per_address_},
                                       asio::ip::make_address(client), pool_.get_executor()),
                   [&](std::exception_ptr error, auto result) {
                     // Rethrowing here makes the exception leave io_.run(), so an empty out is not
                     // dereferenced below.
                     if (error) std::rethrow_exception(error);
                     out = std::move(result);
                   });
    // A run() that ran out of work leaves the context stopped. Without restart(), a second call in
    // the same test would return at once with out still empty.
    io_.restart();
    io_.run();
    return std::move(*out);
  }

  fs::path share_;
  shares::ShareAnchor anchor_;
  asio::io_context io_;
  asio::thread_pool pool_{2};
  std::shared_ptr<async::Semaphore> service_wide_ = async::Semaphore::create(4);
  service::AddressPermitMap per_address_{2};
};

TEST_F(OpenDownloadFileTest, OpensARegularFileInsideTheShare) {
  const auto opened = open_download_file(anchor_, "a.txt");
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->size, 5u);
  EXPECT_EQ(opened->path, (fs::path(anchor_.path) / "a.txt").string());
  std::array<std::byte, 8> buffer{};
  EXPECT_EQ(opened->file->read_at(0, buffer), 5u);
}

TEST_F(OpenDownloadFileTest, EverythingButARegularFileInsideTheShareIsUnavailable) {
  fs::create_directory(share_ / "Fotos");
  fs::create_symlink("/etc/passwd", share_ / "passwd-link");
  // The target is a.txt, which opens under its own name, so a refusal of this path is about the
  // link itself.
  fs::create_symlink(share_ / "a.txt", share_ / "inner-link");
  ASSERT_EQ(::mkfifo((share_ / "pipe").c_str(), 0600), 0);
  std::ofstream(share_ / ".hidden") << "x";
  for (const std::string path : {"..", "../a.txt", "Fotos", "passwd-link", "inner-link", "pipe", ".hidden", "missing",
                                 "/etc/passwd", "a.txt:stream", ""}) {
    const auto opened = open_download_file(anchor_, path);
    ASSERT_FALSE(opened.has_value()) << path;
    EXPECT_EQ(opened.error(), ApiError(errors::path_unavailable)) << path;
  }
}

TEST_F(OpenDownloadFileTest, ReplacedShareFolderIsUnavailable) {
  // The anchor still describes the old folder. The new one has the same path and a file of the
  // same name, so only the folder's identity tells them apart.
  fs::rename(share_, share_.string() + ".old");
  fs::create_directory(share_);
  std::ofstream(share_ / "a.txt") << "other";
  EXPECT_FALSE(open_download_file(anchor_, "a.txt").has_value());
  fs::remove_all(share_.string() + ".old");
}

TEST_F(OpenDownloadFileTest, PathCheckPermitsAreLimitedAndAlwaysReturned) {
  const auto first_open = open_requested("a.txt", "192.168.1.20");
  ASSERT_TRUE(first_open.has_value()) << first_open.error().code;
  EXPECT_FALSE(open_requested("missing", "192.168.1.20").has_value());
  EXPECT_EQ(service_wide_->available_permits(), 4u);

  // Two checks of one address in progress: the third is refused, and its
  // service-wide permit is free again at once.
  auto held_a = per_address_.semaphore_for(asio::ip::make_address("192.168.1.20"));
  std::shared_ptr<async::Semaphore> address_semaphore;
  // The semaphore comes from a coroutine, so it has to run on io_ before the test can take permits
  // from it.
  asio::co_spawn(io_, std::move(held_a), [&](std::exception_ptr, auto semaphore) { address_semaphore = semaphore; });
  io_.restart();
  io_.run();
  // Both permits live until the end of the test and use up the address limit of 2.
  auto first = address_semaphore->try_acquire();
  auto second = address_semaphore->try_acquire();
  EXPECT_EQ(open_requested("a.txt", "192.168.1.20").error(), ApiError(errors::filesystem_limit));
  EXPECT_EQ(service_wide_->available_permits(), 4u);
  EXPECT_TRUE(open_requested("a.txt", "192.168.1.21").has_value());  // another address still passes

  // Four checks service-wide: a fifth from any address is refused.
  std::vector<async::Permit> held;
  for (int i = 0; i < 4; ++i) held.push_back(*service_wide_->try_acquire());
  EXPECT_EQ(open_requested("a.txt", "192.168.1.22").error(), ApiError(errors::filesystem_limit));
}

TEST(DownloadDisplayName, LastNameOrFallback) {
  EXPECT_EQ(download_display_name("/srv/share/Bericht 2024.pdf"), "Bericht 2024.pdf");
  // The byte 0xFF cannot occur in UTF-8, and a path ending in a slash has no last name; both get
  // the fallback.
  EXPECT_EQ(download_display_name("/srv/share/\xFF.bin"), "Datei");
  EXPECT_EQ(download_display_name("/srv/share/"), "Datei");
}

}  // namespace
}  // namespace mirn::api
