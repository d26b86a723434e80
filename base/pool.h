// Pool: the data-parallel pool of the worker (vector scans, duplicate pairs,
// projections, picture work), over a oneTBB arena of a fixed size.
//
// Results are deterministic whatever the size: every task writes only the
// slot of its own index, the caller combines slots in index order on its own
// thread (floating sums included), and argmax keeps the lower index on ties.
// A Pool may be used from one thread at a time; tasks must not throw and must
// not use the Pool themselves (beside's background job alone may). Idle pool
// threads sleep.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

namespace quenzo {

class Pool {
 public:
  // threads <= 0: one thread per processor the process may use
  // (usable_processors: its affinity mask and CPU quota).
  explicit Pool(int threads = 0);
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // The number of threads that may run tasks, the calling one included.
  int size() const { return size_; }

  // Runs task(i) for every i in [0, count) and returns when all are done.
  template <class Task>
  void for_each(std::size_t count, Task&& task) {
    if (count == 0) return;
    if (size_ == 1 || count == 1) {
      for (std::size_t i = 0; i < count; ++i) task(i);
      return;
    }
    arena_->execute([&] {
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1),
                        [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t i = r.begin(); i != r.end(); ++i) task(i);
                        });
    });
  }

  // Runs background() on a pool thread while foreground() runs on the
  // calling thread, and returns when both are done. background may use
  // for_each (its tasks then run on the other pool threads, and on the
  // calling thread once foreground is done); the two must not touch the same
  // data. On a pool of one thread they run one after the other.
  template <class Background, class Foreground>
  void beside(Background&& background, Foreground&& foreground) {
    if (size_ == 1) {
      background();
      foreground();
      return;
    }
    arena_->execute([&] {
      tbb::task_group group;
      group.run([&] { background(); });
      foreground();
      group.wait();
    });
  }

  // task(i) for every i, each result placed at its index.
  template <class T, class Task>
  std::vector<T> map(std::size_t count, Task&& task) {
    std::vector<T> out(count);
    for_each(count, [&](std::size_t i) { out[i] = task(i); });
    return out;
  }

 private:
  int size_;
  std::unique_ptr<tbb::task_arena> arena_;
};

// The pool shared by the worker's scans: one thread per usable processor, made
// at first use.
Pool& default_pool();

// The best (score, index) of score(i) over [0, count): the highest score, the
// lower index on ties; scores that are not numbers never win. Nothing when
// count is 0 or every score is NaN. Items are cut into blocks of block_size;
// blocks run on the pool and are joined in block order.
template <class Score>
std::optional<std::pair<float, std::size_t>> parallel_argmax(Pool& pool, std::size_t count,
                                                             Score&& score,
                                                             std::size_t block_size = 4096) {
  using Best = std::optional<std::pair<float, std::size_t>>;
  if (block_size == 0) block_size = 1;
  std::size_t blocks = (count + block_size - 1) / block_size;
  std::vector<Best> parts = pool.map<Best>(blocks, [&](std::size_t b) {
    Best best;
    std::size_t end = std::min(count, (b + 1) * block_size);
    for (std::size_t i = b * block_size; i < end; ++i) {
      float s = score(i);
      if (std::isnan(s)) continue;
      if (!best || s > best->first) best = std::pair{s, i};
    }
    return best;
  });
  Best best;
  for (const Best& part : parts)
    if (part && (!best || part->first > best->first)) best = part;
  return best;
}

}  // namespace quenzo
