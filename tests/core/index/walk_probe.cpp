// Runs the folder walk and the single-path check as an unprivileged user, so
// tests running as root can meet folders that really cannot be read.
// Usage: walk_probe ROOT [PATH...]. Drops to the "nobody" user (65534) when
// started as root, before any thread exists; then prints one line per found
// file ("F path"), per unreadable path ("U path") and per checked path
// ("P path state"). Exit code 2 when the user cannot be changed.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "core/index/walk.h"

namespace {

const char* state_name(quenzo::PathState s) {
  switch (s) {
    case quenzo::PathState::indexed: return "indexed";
    case quenzo::PathState::left_out: return "left_out";
    case quenzo::PathState::folder: return "folder";
    case quenzo::PathState::gone: return "gone";
    case quenzo::PathState::unreadable: return "unreadable";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 2;
  const std::vector<quenzo::Root> roots = {quenzo::Root{argv[1], {}}};
  std::atomic<bool> stop{false};
  const quenzo::Scan scan = quenzo::walk_roots(roots, quenzo::Custom{}, stop);
  for (const quenzo::ScannedFile& f : scan.files) std::printf("F %s\n", f.path.c_str());
  for (const std::string& u : scan.unreadable) std::printf("U %s\n", u.c_str());
  for (int i = 2; i < argc; ++i)
    std::printf("P %s %s\n", argv[i],
                state_name(quenzo::path_in_roots(argv[i], roots, quenzo::Custom{}).state));
  return 0;
}
