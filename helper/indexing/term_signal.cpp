#include "helper/indexing/term_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "core/index/in_flight.h"
#include "core/store/store.h"

namespace quenzo {

namespace {

// Set before the handler is installed, never changed after.
SharedFlag g_stop;
int g_wake[2] = {-1, -1};
std::atomic<bool> g_marks_ours{false};

extern "C" void on_sigterm(int) {
  const int saved = errno;
  g_stop->store(true, std::memory_order_relaxed);
  const char byte = 1;
  (void)!::write(g_wake[1], &byte, 1);
  errno = saved;
}

// How long the run has, once the signal set its stop flag, to end as "stop"
// ends it: what it read kept, its mark cleared, the log emptied and the lock
// released by the main thread, which then exits. Short against the
// application's one second between SIGTERM and SIGKILL.
constexpr auto kCleanStopWait = std::chrono::milliseconds(500);

// Short as well: the run's connection may hold the write lock while it
// stores a file.
constexpr int kClearBusyMs = 300;

// For a run still held past kCleanStopWait (in a tool that never answers,
// or a long engine call): its mark and note go, and the log is emptied as
// far as no writer holds it, on a connection of this thread's own.
void clear_marks_and_log(const std::string& db_path) {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(db_path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    return;
  }
  Store store(db);
  if (sqlite3_busy_timeout(db, kClearBusyMs) != SQLITE_OK) return;
  if (g_marks_ours.load()) (void)clear_in_flight_marks(store);
  (void)checkpoint_log(store);
}

void wait_for_sigterm(std::string db_path) {
  char byte = 0;
  while (::read(g_wake[0], &byte, 1) < 0 && errno == EINTR) {
  }
  // A run that sees its stop flag in time exits by itself, which ends this
  // thread with the process.
  std::this_thread::sleep_for(kCleanStopWait);
  clear_marks_and_log(db_path);
  // Ended as the signal would have ended it.
  ::signal(SIGTERM, SIG_DFL);
  ::raise(SIGTERM);
  ::_exit(128 + SIGTERM);
}

}  // namespace

void watch_for_sigterm(const std::string& db_path, SharedFlag stop) {
  if (g_stop || ::pipe2(g_wake, O_CLOEXEC) != 0) return;
  g_stop = std::move(stop);
  try {
    std::thread(wait_for_sigterm, db_path).detach();
  } catch (const std::system_error&) {
    return;  // without the thread SIGTERM ends the run as it always did
  }
  struct sigaction action {};
  action.sa_handler = on_sigterm;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
}

void own_in_flight_marks() { g_marks_ours.store(true); }

}  // namespace quenzo
