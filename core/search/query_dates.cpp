// Date values of the query language. Every step on days and seconds is
// checked: a value such as "300000000000-01" or "1e400d" is no date rather
// than an overflow or an infinite bound.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/utf8.h"
#include "core/search/query.h"
#include "core/text/text.h"

namespace quenzo {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal real: optional sign, digits with an optional fraction (at least
// one digit in all), optional exponent. No white space, no "inf" or "nan".
std::optional<double> read_decimal_real(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && is_ascii_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_ascii_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_ascii_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // from_chars takes no leading "+".
  std::string_view body = s[0] == '+' ? s.substr(1) : s;
  double value = 0.0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec != std::errc() || end != body.data() + body.size() || !std::isfinite(value))
    return std::nullopt;  // out of range, such as 1e400
  return value;
}

std::optional<std::int64_t> read_int64(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || !is_ascii_digit(s[0])) return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Checked 64-bit steps: false when the result does not fit.
bool mul(std::int64_t a, std::int64_t b, std::int64_t& r) { return !__builtin_mul_overflow(a, b, &r); }
bool add(std::int64_t a, std::int64_t b, std::int64_t& r) { return !__builtin_add_overflow(a, b, &r); }

// (days + day_offset) × 86400 + second_offset, checked.
std::optional<double> seconds_at(std::optional<std::int64_t> days, std::int64_t day_offset,
                                 std::int64_t second_offset) {
  std::int64_t d, s, r;
  if (!days || !add(*days, day_offset, d) || !mul(d, 86400, s) || !add(s, second_offset, r))
    return std::nullopt;
  return static_cast<double>(r);
}

// A start is the first second of the date; an end is the second before the
// day (month, year) that follows it.
std::optional<double> calendar_date(const std::vector<std::int64_t>& p, bool is_end) {
  if (p.size() == 1) {
    const std::int64_t y = p[0];
    if (y < 1970 || y > 2200) return std::nullopt;
    return is_end ? seconds_at(days_from_civil(y + 1, 1, 1), 0, -1)
                  : seconds_at(days_from_civil(y, 1, 1), 0, 0);
  }
  if (p.size() == 2) {
    const std::int64_t y = p[0], m = p[1];
    if (m < 1 || m > 12) return std::nullopt;
    if (!is_end) return seconds_at(days_from_civil(y, m, 1), 0, 0);
    if (m < 12) return seconds_at(days_from_civil(y, m + 1, 1), 0, -1);
    std::int64_t next_year;
    if (!add(y, 1, next_year)) return std::nullopt;
    return seconds_at(days_from_civil(next_year, 1, 1), 0, -1);
  }
  if (p.size() == 3) {
    const std::int64_t y = p[0], m = p[1], d = p[2];
    if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
    return is_end ? seconds_at(days_from_civil(y, m, d), 1, -1)
                  : seconds_at(days_from_civil(y, m, d), 0, 0);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> days_from_civil(std::int64_t year, std::int64_t month,
                                            std::int64_t day) {
  std::int64_t y = year;
  if (month <= 2 && !add(year, -1, y)) return std::nullopt;
  // Division rounded toward negative infinity.
  const std::int64_t era = y / 400 - (y % 400 < 0 ? 1 : 0);
  const std::int64_t yoe = (y % 400 + 400) % 400;  // y - era × 400, without overflow
  std::int64_t mp, t, doy, doe, days, result;
  if (!add(month, month <= 2 ? 9 : -3, mp) || !mul(153, mp, t) || !add(t, 2, t) ||
      !add(t / 5, day, t) || !add(t, -1, doy) || !add(yoe * 365 + yoe / 4 - yoe / 100, doy, doe) ||
      !mul(era, 146097, days) || !add(days, doe, days) || !add(days, -719468, result))
    return std::nullopt;
  return result;
}

std::optional<std::vector<std::int64_t>> date_parts(std::string_view value) {
  std::vector<std::int64_t> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t cut = value.find_first_of("-/.", start);
    const std::string_view piece =
        value.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
    std::optional<std::int64_t> n = read_int64(piece);
    if (!n) return std::nullopt;
    parts.push_back(*n);
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  return parts;
}

std::optional<double> parse_date_value(std::string_view value, double now, bool is_end) {
  value = trim_white_space(value);
  if (!value.empty()) {
    double unit_days = 0.0;
    switch (value.back()) {
      case 'd': unit_days = 1.0; break;
      case 'w': unit_days = 7.0; break;
      case 'm': unit_days = 30.44; break;
      case 'y': unit_days = 365.25; break;
      default: break;
    }
    if (unit_days != 0.0) {
      if (std::optional<double> n = read_decimal_real(value.substr(0, value.size() - 1))) {
        const double result = now - *n * unit_days * 86400.0;
        if (!std::isfinite(result)) return std::nullopt;
        return result;
      }
    }
  }
  std::optional<std::vector<std::int64_t>> parts = date_parts(value);
  if (!parts) return std::nullopt;
  return calendar_date(*parts, is_end);
}

}  // namespace quenzo
