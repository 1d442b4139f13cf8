#include "base/line_queue.h"

#include <chrono>
#include <utility>

namespace kiro {

class LineQueue::Destination : public LineSink {
 public:
  Destination(LineQueue& queue, LineSink& target, DropNote note)
      : queue_(queue), target_(target), note_(std::move(note)) {}

  void Write(std::string_view line) override { queue_.Push(this, std::string(line)); }

  LineSink& target() { return target_; }
  std::string Note(uint64_t dropped) const { return note_(dropped); }

  uint64_t dropped = 0;  // guarded by the queue's mu_

 private:
  LineQueue& queue_;
  LineSink& target_;
  const DropNote note_;
};

LineQueue::LineQueue(size_t max_bytes) : max_bytes_(max_bytes), writer_([this] { Run(); }) {}

LineQueue::~LineQueue() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  wake_.notify_one();
  writer_.join();
}

LineSink& LineQueue::AddDestination(LineSink& target, DropNote note) {
  std::lock_guard<std::mutex> lock(mu_);
  destinations_.push_back(std::make_unique<Destination>(*this, target, std::move(note)));
  return *destinations_.back();
}

bool LineQueue::Flush(int64_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mu_);
  return idle_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return IdleLocked(); });
}

void LineQueue::Push(Destination* to, std::string line) {
  const size_t cost = line.size() + kLineOverhead;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const size_t note_cost = to->dropped > 0 ? kLineOverhead : 0;
    if (bytes_ + note_cost + cost > max_bytes_) {
      ++to->dropped;
    } else {
      if (to->dropped > 0) {
        entries_.push_back(Entry{to, std::string(), to->dropped, note_cost});
        to->dropped = 0;
      }
      entries_.push_back(Entry{to, std::move(line), 0, cost});
      bytes_ += note_cost + cost;
    }
  }
  // Also on a drop: a line too long for an empty queue leaves a note due.
  wake_.notify_one();
}

bool LineQueue::IdleLocked() const {
  if (!entries_.empty() || writing_) return false;
  for (const std::unique_ptr<Destination>& d : destinations_) {
    if (d->dropped > 0) return false;
  }
  return true;
}

void LineQueue::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (entries_.empty()) {
      // The queue has run empty: notes for destinations that lost lines and
      // got none since.
      for (const std::unique_ptr<Destination>& d : destinations_) {
        if (d->dropped == 0) continue;
        entries_.push_back(Entry{d.get(), std::string(), d->dropped, kLineOverhead});
        bytes_ += kLineOverhead;
        d->dropped = 0;
      }
    }
    if (entries_.empty()) {
      idle_.notify_all();
      if (stop_) return;
      wake_.wait(lock);
      continue;
    }
    Entry entry = std::move(entries_.front());
    entries_.pop_front();
    writing_ = true;
    lock.unlock();
    if (entry.dropped > 0) {
      entry.to->target().Write(entry.to->Note(entry.dropped));
    } else {
      entry.to->target().Write(entry.line);
    }
    lock.lock();
    writing_ = false;
    bytes_ -= entry.cost;
  }
}

}  // namespace kiro
