/*
 * Keeps a flag that expires without a timer, by storing the local day it was set on and comparing
 * that with the clock's current local day at each read.
 */
#include "server/state/quota_flag.hpp"

#include <ctime>
#include <utility>

namespace tavrin::server {

// Call with mutex_ held, since clock_ can be replaced. 1 January 1970 gives 0 and the next day 1.
long QuotaFlag::local_day() const {
  const std::time_t now = std::chrono::system_clock::to_time_t(clock_());
  std::tm local{};
  localtime_r(&now, &local);
  const std::chrono::year_month_day date{
      std::chrono::year(local.tm_year + 1900),
      std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
      std::chrono::day(static_cast<unsigned>(local.tm_mday))};
  return std::chrono::sys_days(date).time_since_epoch().count();
}

bool QuotaFlag::load() const {
  const std::lock_guard lock(mutex_);
  if (set_on_ && *set_on_ != local_day()) set_on_.reset();  // the quota resets daily
  return set_on_.has_value();
}

bool QuotaFlag::set() {
  const std::lock_guard lock(mutex_);
  const long today = local_day();
  // An empty optional differs from every day, and so does a day gone by.
  const bool newly = set_on_ != today;
  set_on_ = today;
  return newly;
}

void QuotaFlag::clear() {
  const std::lock_guard lock(mutex_);
  set_on_.reset();
}

void QuotaFlag::set_clock(Clock clock) {
  const std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}

}  // namespace tavrin::server
