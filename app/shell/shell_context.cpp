/*
 * Unpacks two of the embedded page files on a thread of its own and gives out the context only if
 * both can be read. The worker reports through a Job on the caller's stack, where a context still
 * empty after the join means failure.
 */
#include "app/shell/shell_context.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "app/shell/ui_files.h"

namespace quenzo {

namespace {

struct Job {
  std::optional<ShellContext> context;
};

void* build(void* data) {
  auto* job = static_cast<Job*>(data);
  // The page the windows load must be among the embedded files.
  if (!read_ui_file("/index.html") || !read_ui_file("/shell.js")) return nullptr;
  job->context = ShellContext{};
  return nullptr;
}

}  // namespace

ShellContext build_shell_context() {
  Job job;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, 8u << 20) != 0 ||
      pthread_create(&thread, &attr, build, &job) != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  pthread_attr_destroy(&attr);
  // Joined before job is read or leaves scope: the thread writes through a pointer to it.
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fputs("failed to create the generated shell context\n", stderr);
    std::exit(101);
  }
  return *job.context;
}

}  // namespace quenzo
