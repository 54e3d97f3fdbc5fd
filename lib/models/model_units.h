// What the error model's sources share: the unit costs are stored in, the
// index of each edit kind's table, and the plain alignment table.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "error_model.h"

namespace nearword::detail {

constexpr int kind(EditKind k) { return static_cast<int>(k) - 1; }

// Costs are stored in thousandths of a nat, in 16 bits.
constexpr double kCostUnit = 1000.0;
constexpr double kMaxCost = 65535 / kCostUnit;

inline float quantize(double cost) {
  const double c = std::clamp(cost, 0.0, kMaxCost);
  return static_cast<float>(std::round(c * kCostUnit) / kCostUnit);
}

inline uint16_t costUnits(float cost) {
  return static_cast<uint16_t>(std::lround(std::clamp<double>(cost, 0.0, kMaxCost) * kCostUnit));
}

// The table of the plain optimal string alignment of x and y: d[i * (|y| +
// 1) + j] is the distance of their prefixes of i and j letters.
void plainTable(std::u32string_view x, std::u32string_view y, std::vector<int>& d);

}  // namespace nearword::detail
