// Whether the machine runs on battery, from /sys/class/power_supply (root
// injectable for tests): on battery exactly when at least one supply of type
// "Mains" is listed and every such supply reads "0" in its "online" file. No
// supplies, no mains supply, or an unreadable one all count as mains power.
#pragma once

#include <string>

namespace quenzo {

inline constexpr const char* kPowerSupplyRoot = "/sys/class/power_supply";

bool on_battery(const std::string& root = kPowerSupplyRoot);

}  // namespace quenzo
