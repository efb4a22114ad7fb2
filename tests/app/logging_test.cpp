#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/logging/daily_log_file.h"
#include "app/logging/line_queue.h"
#include "app/logging/log_filter.h"
#include "app/logging/log_pipeline.h"
#include "common/clock.h"
#include "common/log.h"
#include "platform/fs/temp_folder.h"
#include "support/manual_clock.h"
#include "support/recording_log.h"

namespace mirn::app {
namespace {

using mirn::testing::ManualClock;
using spdlog::level::level_enum;
using namespace std::chrono_literals;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

spdlog::details::log_msg message(std::string_view target, level_enum level, std::string_view text) {
  return spdlog::details::log_msg(spdlog::string_view_t(target.data(), target.size()), level,
                                  spdlog::string_view_t(text.data(), text.size()));
}

// Every line accepted so far has reached the output. The bound only keeps a
// broken writer from hanging the test.
void wait_until_written(LogPipeline& pipeline) { ASSERT_TRUE(pipeline.flush_within(60s)); }

// A clock whose wall time reads 2026-01-31T23:59:59.999Z now.
std::shared_ptr<ManualClock> clock_before_midnight() {
  const WallTime wanted{std::chrono::milliseconds{1'769'903'999'999}};
  auto clock = std::make_shared<ManualClock>(wanted);
  return std::make_shared<ManualClock>(wanted - (clock->wall_now() - wanted));
}

TEST(LogPipelineTest, LinesOnEitherSideOfUtcMidnightLandInTwoDailyFilesAppended) {
  testing::TempFolder folder;
  auto clock = clock_before_midnight();
  {
    LogPipeline pipeline(LogFilter::defaults(), clock, std::make_unique<DailyLogFile>(folder.path()));
    pipeline.accept(message("mirn::service", level_enum::info, "before midnight"));
    clock->advance(1ms);
    pipeline.accept(message("mirn::commands", level_enum::warn, "after midnight error_code=X"));
    wait_until_written(pipeline);
  }
  {
    // A restart on the same day appends to that day's file.
    LogPipeline pipeline(LogFilter::defaults(), clock, std::make_unique<DailyLogFile>(folder.path()));
    pipeline.accept(message("mirn::service", level_enum::err, "after restart"));
    wait_until_written(pipeline);
  }
  EXPECT_EQ(read_file(folder.path() + "/mirn.log.2026-01-31"),
            "2026-01-31T23:59:59.999000Z info mirn::service: before midnight\n");
  EXPECT_EQ(read_file(folder.path() + "/mirn.log.2026-02-01"),
            "2026-02-01T00:00:00.000000Z warning mirn::commands: after midnight error_code=X\n"
            "2026-02-01T00:00:00.000000Z error mirn::service: after restart\n");
}

TEST(LogPipelineTest, FilterDecidesWhatReachesTheFile) {
  testing::TempFolder folder;
  auto clock = clock_before_midnight();
  LogPipeline pipeline(LogFilter::defaults(), clock, std::make_unique<DailyLogFile>(folder.path()));
  pipeline.accept(message("mirn::service", level_enum::debug, "debug of ours"));
  pipeline.accept(message("http", level_enum::info, "info of the http layer"));
  pipeline.accept(message("http", level_enum::warn, "warning of the http layer"));
  pipeline.accept(message("gtk", level_enum::err, "error of the toolkit"));
  wait_until_written(pipeline);
  EXPECT_EQ(read_file(folder.path() + "/mirn.log.2026-01-31"),
            "2026-01-31T23:59:59.999000Z warning http: warning of the http layer\n");
}

std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t read = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, read);
    if (::pclose(pipe) != 0) out += "\n(exit status not 0)";
  }
  return out;
}

// Runs the probe's steps in a 64 KiB tmpfs of a mount namespace of their
// own, gone with them; gives what the last step printed.
std::string run_on_small_disk(const std::string& folder, const std::string& steps) {
  return output_of("unshare --mount --propagation private sh -c 'mount -t tmpfs -o size=64k mirn-full \"$0\" && " +
                   steps + "' " + folder + " " MIRN_FULL_DISK_LOG_PROBE " 2>&1");
}

// The disk took part of the long line; what it refused is lost, and so is
// any line written while it was full. The next line stands on its own.
void expect_cut_line_then_third(const std::string& log) {
  ASSERT_TRUE(log.starts_with("first\n")) << log;
  const auto cut = log.find_first_not_of('x', 6);
  ASSERT_NE(cut, std::string::npos) << log;
  EXPECT_GT(cut, 6u);
  EXPECT_LT(cut, 6u + 6000u);
  EXPECT_EQ(log.substr(cut), "\nthird\n");
}

TEST(FullDiskLogTest, ALineTheFullDiskCutShortIsEndedBeforeTheNextLine) {
  if (::geteuid() != 0) GTEST_SKIP() << "skipped: mounting the small file system needs root";
  testing::TempFolder folder;
  expect_cut_line_then_third(run_on_small_disk(folder.path(), "exec \"$1\" \"$0\" held"));
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST(FullDiskLogTest, ALineCutBeforeARestartIsEndedByTheNextProgram) {
  if (::geteuid() != 0) GTEST_SKIP() << "skipped: mounting the small file system needs root";
  testing::TempFolder folder;
  expect_cut_line_then_third(run_on_small_disk(folder.path(), "\"$1\" \"$0\" cut && exec \"$1\" \"$0\" restart"));
}

// Holds the writer in its first write until released.
class StalledOutput final : public LogOutput {
 public:
  void write(const QueuedLine& line) override {
    if (written_.empty()) {
      entered_.set_value();
      release_.get_future().wait();
    }
    written_.push_back(line.text);
  }
  std::promise<void> entered_;
  std::promise<void> release_;
  std::vector<std::string> written_;
};

TEST(LogPipelineTest, FullQueueDropsNewLinesWithoutWaitingForTheWriter) {
  auto clock = clock_before_midnight();
  auto output = std::make_unique<StalledOutput>();
  auto& stalled = *output;
  auto entered = stalled.entered_.get_future();
  LogPipeline pipeline(LogFilter::defaults(), clock, std::move(output), 2);
  pipeline.accept(message("mirn", level_enum::info, "one"));
  entered.wait();  // the writer holds "one"; the queue is empty again
  for (auto text : {"two", "three", "four", "five"}) pipeline.accept(message("mirn", level_enum::info, text));
  stalled.release_.set_value();
  wait_until_written(pipeline);
  ASSERT_EQ(stalled.written_.size(), 3u);
  EXPECT_THAT(stalled.written_[1], ::testing::EndsWith(" two\n"));
  EXPECT_THAT(stalled.written_[2], ::testing::EndsWith(" three\n"));
}

TEST(LineQueueTest, RefusesLinesBeyondItsCapacityAndKeepsTheOldest) {
  LineQueue queue(2);
  EXPECT_TRUE(queue.try_push({"d", "a"}));
  EXPECT_TRUE(queue.try_push({"d", "b"}));
  EXPECT_FALSE(queue.try_push({"d", "c"}));
  auto taken = queue.take_all();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].text, "a");
  EXPECT_EQ(taken[1].text, "b");
  EXPECT_EQ(queue.dropped(), 1u);
}

TEST(LogFilterTest, EnvironmentValueOrDefaults) {
  struct Case {
    const char* value;
    std::string_view target;
    level_enum threshold;
  };
  const Case cases[] = {
      {nullptr, "mirn::service", level_enum::info},
      {nullptr, "mirn::commands", level_enum::info},
      {nullptr, "http", level_enum::warn},
      {nullptr, "gtk", level_enum::off},
      {"debug", "gtk", level_enum::debug},
      {"mirn=trace,gtk=warn", "gtk::webkit", level_enum::warn},
      {"mirn=trace,gtk=warn", "mirn::service", level_enum::trace},
      {"mirn=error, mirn::service=debug", "mirn::service::loop", level_enum::debug},
      {"mirn=error, mirn::service=debug", "mirn::commands", level_enum::err},
      {"mirn=warn,mirn::commands=debug", "mirn::commands", level_enum::debug},
      {"mirn=warn,mirn::commands=debug", "mirn::service", level_enum::warn},
      {"mirn::service=debug", "mirn::commands", level_enum::off},
      {"WARN,mirn=Info", "other", level_enum::warn},
      {"mirn=off", "mirn::commands", level_enum::off},
      // Invalid values fall back to the defaults.
      {"", "gtk", level_enum::off},
      {"loud", "mirn::commands", level_enum::info},
      {"mirn=loud", "mirn::commands", level_enum::info},
      {"=info", "http", level_enum::warn},
      {"mirn=info=debug", "mirn::commands", level_enum::info},
      {"info,debug", "gtk", level_enum::off},
      {" , ", "gtk", level_enum::off},
  };
  for (const auto& c : cases) {
    auto filter = LogFilter::from_environment_value(c.value);
    EXPECT_EQ(filter.threshold(c.target), c.threshold) << (c.value ? c.value : "(unset)") << " " << c.target;
  }
}

TEST(NamedLoggerTest, LinesUnderATargetReachTheInstalledCollectorOnce) {
  auto& recorded = testing::recording_log();
  recorded.take();
  log::log_line(log::kShellTarget, level_enum::warn, "toolkit said {} literally");
  log::logger(log::kServiceTarget).info("{} n={}", "started", 3);
  auto lines = recorded.take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].target, "gtk");
  EXPECT_EQ(lines[0].text, "toolkit said {} literally");
  EXPECT_EQ(lines[1].target, "mirn::service");
  EXPECT_EQ(lines[1].text, "started n=3");
  EXPECT_FALSE(log::install_collector(std::make_shared<testing::RecordingLog>()));
}

}  // namespace
}  // namespace mirn::app
