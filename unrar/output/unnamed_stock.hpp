// Unnamed files made ahead, on a thread of their own, for a run that writes
// many small files. Creating a file is about a fifth of the kernel's work for
// a small entry, and an unnamed file (O_TMPFILE) is invisible until it is
// linked, so it can be made before its entry is reached without anything
// showing in the destination: a file never taken simply vanishes when the
// stock closes it. The calling thread takes a ready file or, when none is
// ready, makes its own; it never waits.
//
// Files are made in one folder and may be linked into any folder on the same
// mount. The thread is woken once half of what it made last is taken, not
// per file (a wake-up costs about what making a file does), and makes twice
// as many each time up to the limit: a run that ends soon leaves few unused.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "output/unique_fd.hpp"

namespace vellumox::engine::output {

class UnnamedStock {
 public:
  // Ready at most (each holds a descriptor; fewer under a low descriptor limit).
  static constexpr size_t kFiles = 128;
  static constexpr size_t kFirstFiles = 16;

  // Starts the thread; files are made in `dir` with permission bits `mode`
  // (masked by the umask, as for any new file).
  UnnamedStock(SharedDir dir, mode_t mode);
  // Stops the thread and closes the files not taken.
  ~UnnamedStock();
  UnnamedStock(const UnnamedStock&) = delete;
  UnnamedStock& operator=(const UnnamedStock&) = delete;

  // A ready file, or an invalid one when none is ready or the folder refuses
  // unnamed files.
  UniqueFd take();
  mode_t mode() const { return mode_; }

 private:
  void run();

  SharedDir dir_;
  mode_t mode_;
  size_t size_;
  size_t goal_;       // how many the next fill makes ready
  size_t level_ = 0;  // how many the last fill made ready
  std::mutex mutex_;
  std::condition_variable wanted_;
  std::vector<UniqueFd> ready_;
  bool wantMore_ = true;  // the thread is asked to fill up
  bool filling_ = false;
  bool stopping_ = false;
  bool refused_ = false;
  std::thread thread_;
};

}  // namespace vellumox::engine::output
