#include "app/logging/init_logging.h"

#include <cstdlib>
#include <system_error>

#include "app/logging/daily_log_file.h"
#include "app/logging/log_filter.h"
#include "app/logging/log_pipeline.h"
#include "common/log.h"

namespace mirn::app {

bool init_logging(const std::filesystem::path& folder, std::shared_ptr<const Clock> clock) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return false;
  auto file = std::make_unique<DailyLogFile>(folder);
  if (!file->open(utc_day(clock->wall_now()))) return false;
  auto filter = LogFilter::from_environment_value(std::getenv(kLogFilterVariable));
  auto pipeline = std::make_shared<LogPipeline>(std::move(filter), std::move(clock), std::move(file));
  // The pipeline stays installed until the process ends; its writer thread
  // is never stopped, so lines still queued at exit may be lost.
  return log::install_collector(std::move(pipeline));
}

}  // namespace mirn::app
