/*
 * Reads one process's stat line from /proc and picks values by position, giving nothing when one
 * can't be read.
 */
#include "platform/process/process_stat.h"

#include <fstream>
#include <sstream>
#include <string>

namespace quenzo {

std::optional<ProcessStat> read_process_stat(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  ProcessStat out;
  if (!(rest >> out.state >> out.parent)) return std::nullopt;
  // Fields 5 to 21 lie between the parent and the start time.
  std::string skipped;
  // Drops 21 - 5 + 1 = 17 words, so the next value read is field 22, the start time.
  for (int field = 5; field <= 21; ++field) {
    if (!(rest >> skipped)) return std::nullopt;
  }
  if (!(rest >> out.start)) return std::nullopt;
  return out;
}

}  // namespace quenzo
