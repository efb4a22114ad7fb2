#include "common/rfc3339.h"

#include <array>
#include <cstdio>

namespace mirn {
namespace {

using std::chrono::nanoseconds;

std::string fraction_text(long long nanos) {
  if (nanos == 0) return {};
  std::array<char, 24> buffer{};
  if (nanos % 1'000'000 == 0) {
    std::snprintf(buffer.data(), buffer.size(), ".%03lld", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0) {
    std::snprintf(buffer.data(), buffer.size(), ".%06lld", nanos / 1'000);
  } else {
    std::snprintf(buffer.data(), buffer.size(), ".%09lld", nanos);
  }
  return buffer.data();
}

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Reads `count` digits at `pos`; -1 when any is not a digit.
int digits_at(std::string_view text, std::size_t pos, std::size_t count) noexcept {
  if (pos + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (!is_digit(text[i])) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool is_leap_year(int year) noexcept { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) noexcept {
  static constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap_year(year)) return 29;
  return days[static_cast<std::size_t>(month - 1)];
}

bool is_valid_date(std::string_view text) noexcept {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  const int year = digits_at(text, 0, 4);
  const int month = digits_at(text, 5, 2);
  const int day = digits_at(text, 8, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1) return false;
  return day <= days_in_month(year, month);
}

// partial-time: hh:mm:ss with an optional fraction of at least one digit.
// Second 60 is allowed for leap seconds.
std::size_t valid_time_length(std::string_view text) noexcept {
  if (text.size() < 8 || text[2] != ':' || text[5] != ':') return 0;
  const int hour = digits_at(text, 0, 2);
  const int minute = digits_at(text, 3, 2);
  const int second = digits_at(text, 6, 2);
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) return 0;
  std::size_t length = 8;
  if (length < text.size() && text[length] == '.') {
    std::size_t end = length + 1;
    while (end < text.size() && is_digit(text[end])) ++end;
    if (end == length + 1) return 0;
    length = end;
  }
  return length;
}

bool is_valid_offset(std::string_view text) noexcept {
  if (text == "Z" || text == "z") return true;
  if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':') return false;
  const int hour = digits_at(text, 1, 2);
  const int minute = digits_at(text, 4, 2);
  return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59;
}

}  // namespace

std::string format_rfc3339(std::chrono::system_clock::time_point time) {
  const auto nanos_since_epoch = std::chrono::duration_cast<nanoseconds>(time.time_since_epoch());
  const auto day = std::chrono::floor<std::chrono::days>(std::chrono::sys_time<nanoseconds>(nanos_since_epoch));
  const std::chrono::year_month_day date{day};
  const auto since_midnight = nanos_since_epoch - day.time_since_epoch();
  const std::chrono::hh_mm_ss<nanoseconds> clock_time{since_midnight};

  std::array<char, 32> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock_time.hours().count()), static_cast<int>(clock_time.minutes().count()),
                static_cast<int>(clock_time.seconds().count()));
  std::string text = buffer.data();
  text += fraction_text(clock_time.subseconds().count());
  text += "+00:00";
  return text;
}

bool is_valid_rfc3339(std::string_view text) noexcept {
  if (text.size() < 11) return false;
  if (!is_valid_date(text.substr(0, 10))) return false;
  if (text[10] != 'T' && text[10] != 't') return false;
  const std::string_view rest = text.substr(11);
  const std::size_t time_length = valid_time_length(rest);
  if (time_length == 0) return false;
  return is_valid_offset(rest.substr(time_length));
}

}  // namespace mirn
