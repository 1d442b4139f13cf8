// Lines for destinations that may stall (standard error or output going to a
// pipe that nobody reads, a full disk) pass through one bounded queue to one
// writer thread, so that no task ever waits on them.
//
// A line that does not fit is dropped and counted. Once there is room again,
// the destination that lost lines gets a note saying how many, in the place
// of the lost lines: before its next line, or when the queue has run empty.
// Each destination gets its lines in the order they were queued, each in one
// Write. The writer holds no lock while it writes. Thread-safe.
#ifndef KIRO_BASE_LINE_QUEUE_H_
#define KIRO_BASE_LINE_QUEUE_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/line_sink.h"
#include "base/mutex.h"

namespace kiro {

class LineQueue {
 public:
  // Makes the note for `dropped` lines lost on the way to one destination.
  using DropNote = std::function<std::string(uint64_t dropped)>;

  // Holds at most `max_bytes` of lines, each counted with a small overhead
  // (kLineOverhead) besides its length. Starts the writer thread.
  explicit LineQueue(size_t max_bytes);
  // Writes what is queued, then ends the writer; waits as long as a
  // destination stalls. A process that may end while a destination stalls
  // keeps its queue to the end instead (see Flush).
  ~LineQueue();

  LineQueue(const LineQueue&) = delete;
  LineQueue& operator=(const LineQueue&) = delete;

  // A sink whose lines go to `target` through the queue. `target` is not
  // owned and must outlive the queue; the returned sink lives as long as the
  // queue.
  LineSink& AddDestination(LineSink& target, DropNote note) EXCLUDES(mu_);

  // Waits until every line queued so far (and every note due) is written, or
  // at most `timeout_ms`. True when everything was written.
  bool Flush(int64_t timeout_ms) EXCLUDES(mu_);

  static constexpr size_t kLineOverhead = 64;

 private:
  class Destination;
  struct Entry {
    Destination* to;
    std::string line;
    uint64_t dropped;  // not zero: a note for this many lost lines
    size_t cost;
  };
  struct Slot {
    std::unique_ptr<Destination> destination;
    uint64_t dropped = 0;  // lines lost since the destination's last note
  };

  void Push(Destination& to, std::string line) EXCLUDES(mu_);
  void Run() EXCLUDES(mu_);
  bool IdleLocked() const REQUIRES(mu_);

  const size_t max_bytes_;
  Mutex mu_;
  CondVar wake_;  // the writer waits here for work
  CondVar idle_;  // Flush waits here
  std::deque<Entry> entries_ GUARDED_BY(mu_);
  // The cost of the entries and of the line being written.
  size_t bytes_ GUARDED_BY(mu_) = 0;
  bool writing_ GUARDED_BY(mu_) = false;
  bool stop_ GUARDED_BY(mu_) = false;
  // Indexed by Destination::index(); each destination is never moved or freed
  // while the queue lives.
  std::vector<Slot> slots_ GUARDED_BY(mu_);
  std::thread writer_;
};

}  // namespace kiro

#endif  // KIRO_BASE_LINE_QUEUE_H_
