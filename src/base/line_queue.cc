#include "base/line_queue.h"

#include <chrono>
#include <utility>

namespace kiro {

class LineQueue::Destination : public LineSink {
 public:
  Destination(LineQueue& queue, size_t index, LineSink& target, DropNote note)
      : queue_(queue), index_(index), target_(target), note_(std::move(note)) {}

  void Write(std::string_view line) override { queue_.Push(*this, std::string(line)); }

  // Where the queue keeps this destination's slot.
  size_t index() const { return index_; }
  LineSink& target() { return target_; }
  std::string Note(uint64_t dropped) const { return note_(dropped); }

 private:
  LineQueue& queue_;
  const size_t index_;
  LineSink& target_;
  const DropNote note_;
};

LineQueue::LineQueue(size_t max_bytes) : max_bytes_(max_bytes), writer_([this] { Run(); }) {}

LineQueue::~LineQueue() {
  {
    const MutexLock lock(mu_);
    stop_ = true;
  }
  wake_.NotifyOne();
  writer_.join();
}

LineSink& LineQueue::AddDestination(LineSink& target, DropNote note) {
  const MutexLock lock(mu_);
  slots_.push_back(
      Slot{std::make_unique<Destination>(*this, slots_.size(), target, std::move(note))});
  return *slots_.back().destination;
}

bool LineQueue::Flush(int64_t timeout_ms) {
  const MutexLock lock(mu_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!IdleLocked()) {
    if (!idle_.WaitUntil(mu_, deadline)) return IdleLocked();
  }
  return true;
}

void LineQueue::Push(Destination& to, std::string line) {
  const size_t cost = line.size() + kLineOverhead;
  {
    const MutexLock lock(mu_);
    uint64_t& dropped = slots_[to.index()].dropped;
    const size_t note_cost = dropped > 0 ? kLineOverhead : 0;
    if (bytes_ + note_cost + cost > max_bytes_) {
      ++dropped;
    } else {
      if (dropped > 0) {
        entries_.push_back(Entry{&to, std::string(), dropped, note_cost});
        dropped = 0;
      }
      entries_.push_back(Entry{&to, std::move(line), 0, cost});
      bytes_ += note_cost + cost;
    }
  }
  // Also on a drop: a line too long for an empty queue leaves a note due.
  wake_.NotifyOne();
}

bool LineQueue::IdleLocked() const {
  if (!entries_.empty() || writing_) return false;
  for (const Slot& slot : slots_) {
    if (slot.dropped > 0) return false;
  }
  return true;
}

void LineQueue::Run() {
  mu_.Lock();
  for (;;) {
    if (entries_.empty()) {
      // The queue has run empty: notes for destinations that lost lines and
      // got none since.
      for (Slot& slot : slots_) {
        if (slot.dropped == 0) continue;
        entries_.push_back(
            Entry{slot.destination.get(), std::string(), slot.dropped, kLineOverhead});
        bytes_ += kLineOverhead;
        slot.dropped = 0;
      }
    }
    if (entries_.empty()) {
      idle_.NotifyAll();
      if (stop_) break;
      wake_.Wait(mu_);
      continue;
    }
    Entry entry = std::move(entries_.front());
    entries_.pop_front();
    writing_ = true;
    mu_.Unlock();
    if (entry.dropped > 0) {
      entry.to->target().Write(entry.to->Note(entry.dropped));
    } else {
      entry.to->target().Write(entry.line);
    }
    mu_.Lock();
    writing_ = false;
    bytes_ -= entry.cost;
  }
  mu_.Unlock();
}

}  // namespace kiro
