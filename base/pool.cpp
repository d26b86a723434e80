#include "base/pool.h"

#include "base/processors.h"

namespace quenzo {

Pool::Pool(int threads) : size_(threads > 0 ? threads : usable_processors()) {
  // One slot is kept for the calling thread, which joins the work when it
  // waits, so a pool of size n uses n - 1 workers of oneTBB at most.
  if (size_ > 1) arena_ = std::make_unique<tbb::task_arena>(size_, 1);
}

Pool& default_pool() {
  static Pool pool(0);
  return pool;
}

}  // namespace quenzo
