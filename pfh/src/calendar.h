// The library's one calendar: days since 1970-01-01 to dates of the proleptic Gregorian calendar
// and back, by plain arithmetic, so that no text depends on the time zone, the locale or the
// width of the platform's time type. Days are counted in eras of 400 years starting on March 1st,
// which puts the leap day last.
#ifndef PFH_SRC_CALENDAR_H
#define PFH_SRC_CALENDAR_H

#include <cstdint>

namespace pfh_internal {

struct civil_date {
  std::uint32_t year;
  std::uint32_t month;  // [1, 12]
  std::uint32_t day;    // [1, 31]
};

// Any day a 32-bit count of seconds reaches, by Neri and Schneider's arithmetic: a few
// multiplications instead of the divisions of the eras, for the times of every listed header.
inline civil_date civil_from_days(std::uint32_t days) {
  // Days from 0000-03-01, shifted by 82 eras of 400 years so that every count is positive.
  constexpr std::uint32_t kEras = 82, kShift = 719468 + 146097 * kEras;
  const std::uint32_t n1 = 4 * (days + kShift) + 3;
  const std::uint32_t century = n1 / 146097;
  const std::uint32_t n2 = (n1 % 146097) | 3;  // the day of the century, times 4, and 3
  const std::uint64_t p2 = std::uint64_t{2939745} * n2;
  const auto year_of_century = static_cast<std::uint32_t>(p2 >> 32);
  const auto day_of_year = static_cast<std::uint32_t>(p2) / 2939745 / 4;  // March 1st is 0
  const std::uint32_t n3 = 2141 * day_of_year + 197913;
  const std::uint32_t month = n3 >> 16, day = (n3 & 0xFFFF) / 2141 + 1;
  const bool next_year = day_of_year >= 306;  // January and February
  return {100 * century + year_of_century - 400 * kEras + next_year,
          next_year ? month - 12 : month, day};
}

// Days from 1970-01-01 to the date, negative before it; the date is one the calendar has.
inline std::int64_t days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yoe = static_cast<std::uint32_t>(year - era * 400);
  const std::uint32_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::uint32_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

inline bool is_leap_year(std::uint32_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

}  // namespace pfh_internal

#endif  // PFH_SRC_CALENDAR_H
