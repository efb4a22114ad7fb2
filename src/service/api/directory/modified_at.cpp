#include "service/api/directory/modified_at.h"

#include <cstdio>

namespace mirn::api {
namespace {

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to the proleptic Gregorian date (H. Hinnant's
// algorithm), valid over the whole signed 64-bit range of file times.
CivilDate civil_from_days(std::int64_t days) noexcept {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<std::uint64_t>(days - era * 146097);
  const std::uint64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::uint64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::uint64_t shifted_month = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

std::string format_year(std::int64_t year) {
  char buffer[32];
  if (year >= 0 && year <= 9999) {
    std::snprintf(buffer, sizeof buffer, "%04lld", static_cast<long long>(year));
  } else {
    const unsigned long long magnitude =
        year < 0 ? 0ULL - static_cast<unsigned long long>(year) : static_cast<unsigned long long>(year);
    std::snprintf(buffer, sizeof buffer, "%c%04llu", year < 0 ? '-' : '+', magnitude);
  }
  return buffer;
}

std::string format_fraction(std::uint32_t nanoseconds) {
  if (nanoseconds == 0) return {};
  char buffer[16];
  if (nanoseconds % 1'000'000 == 0) {
    std::snprintf(buffer, sizeof buffer, ".%03u", nanoseconds / 1'000'000);
  } else if (nanoseconds % 1'000 == 0) {
    std::snprintf(buffer, sizeof buffer, ".%06u", nanoseconds / 1'000);
  } else {
    std::snprintf(buffer, sizeof buffer, ".%09u", nanoseconds);
  }
  return buffer;
}

}  // namespace

std::string format_modified_at(std::int64_t unix_seconds, std::uint32_t nanoseconds) {
  constexpr std::int64_t seconds_per_day = 86400;
  // Split without multiplying back, which could overflow at the range's ends.
  const bool before_midnight = unix_seconds % seconds_per_day < 0;
  const std::int64_t days = unix_seconds / seconds_per_day - (before_midnight ? 1 : 0);
  const std::int64_t second_of_day = unix_seconds % seconds_per_day + (before_midnight ? seconds_per_day : 0);
  const CivilDate date = civil_from_days(days);
  char clock[32];
  std::snprintf(clock, sizeof clock, "-%02u-%02uT%02lld:%02lld:%02lld", date.month, date.day,
                static_cast<long long>(second_of_day / 3600), static_cast<long long>(second_of_day / 60 % 60),
                static_cast<long long>(second_of_day % 60));
  return format_year(date.year) + clock + format_fraction(nanoseconds % 1'000'000'000) + "+00:00";
}

}  // namespace mirn::api
