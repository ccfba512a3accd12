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

inline civil_date civil_from_days(std::uint32_t days) {
  const std::uint32_t z = days + 719468;  // days since 0000-03-01
  const std::uint32_t era = z / 146097;
  const std::uint32_t doe = z - era * 146097;                                       // [0, 146096]
  const std::uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  const std::uint32_t mp = (5 * doy + 2) / 153;                                     // March is 0
  const std::uint32_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::uint32_t month = mp < 10 ? mp + 3 : mp - 9;
  return {era * 400 + yoe + (month <= 2 ? 1 : 0), month, day};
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
