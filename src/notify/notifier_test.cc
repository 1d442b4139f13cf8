/*
 * Runs a real notifier, with its own thread, over two recording channels. A test posts events,
 * waits with Drain until they are delivered, then compares what the channels, the report callback
 * and the log received. Where timing matters, a channel is held inside a delivery, so the queue's
 * state is known without sleeping.
 */
#include "notify/notifier.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "testing/fake_clock.h"
#include "testing/log_capture.h"

namespace kiro::notify {
namespace {

using std::chrono::milliseconds;

// A channel that keeps what it is given; it can be told to fail, and to hold
// each delivery until released.
class RecordingChannel : public EventChannel {
 public:
  struct Delivery {
    std::string event;
    uint64_t dropped;
  };

  explicit RecordingChannel(const char* name) : name_(name) {}

  const char* name() const override { return name_; }
  // Counts the start before it waits, so a test can tell that a delivery is under way while it is
  // held. The wait gives up the mutex, which lets the other methods run meanwhile.
  Error Deliver(const Event& event, uint64_t dropped) override EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    ++started_;
    started_changed_.NotifyAll();
    while (held_) released_.Wait(mu_);
    // An event without a record leaves a trailing space: "e1 ".
    deliveries_.push_back({event.name + " " + event.record, dropped});
    return fail_ ? Error::Plain(std::string(name_) + " refused " + event.name) : Error();
  }

  // A held delivery must be released before the notifier is destroyed, since its destructor joins
  // the thread that waits here.
  void Hold() EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    held_ = true;
  }
  void Release() EXCLUDES(mu_) {
    {
      const MutexLock lock(mu_);
      held_ = false;
    }
    released_.NotifyAll();
  }
  // The count is of all deliveries begun so far, not of those since the last call.
  void WaitStarted(int n) EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    while (started_ < n) started_changed_.Wait(mu_);
  }
  void Fail() EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    fail_ = true;
  }
  std::vector<Delivery> deliveries() const EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    return deliveries_;
  }

 private:
  // Only the pointer is kept, so the name must outlive the channel; the tests pass literals.
  const char* name_;
  mutable Mutex mu_;
  CondVar released_;
  CondVar started_changed_;
  bool held_ GUARDED_BY(mu_) = false;
  bool fail_ GUARDED_BY(mu_) = false;
  int started_ GUARDED_BY(mu_) = 0;
  std::vector<Delivery> deliveries_ GUARDED_BY(mu_);
};

class NotifierTest : public ::testing::Test {
 protected:
  // The notifier over two channels, which the test keeps pointers to.
  Notifier& Make(size_t capacity = Notifier::kQueueCapacity) {
    auto hook = std::make_unique<RecordingChannel>("hook");
    auto webhook = std::make_unique<RecordingChannel>("webhook");
    // The notifier takes ownership of the channels, so these pointers are valid only as long as it
    // lives.
    hook_ = hook.get();
    webhook_ = webhook.get();
    std::vector<std::unique_ptr<EventChannel>> channels;
    channels.push_back(std::move(hook));
    channels.push_back(std::move(webhook));
    notifier_ = std::make_unique<Notifier>(
        std::move(channels), log_,
        [this](const std::string& channel, bool delivered) {
          // Called on the delivery thread while the test reads from its own, hence the lock.
          const MutexLock lock(mu_);
          reports_.push_back(channel + (delivered ? " ok" : " failed"));
        },
        capacity);
    return *notifier_;
  }
  std::vector<std::string> reports() const {
    const MutexLock lock(mu_);
    return reports_;
  }

  testing::FakeClock clock_;
  testing::LogCapture sink_;
  Logger log_{clock_, sink_};
  RecordingChannel* hook_ = nullptr;
  RecordingChannel* webhook_ = nullptr;
  mutable Mutex mu_;
  std::vector<std::string> reports_ GUARDED_BY(mu_);
  // Declared last and so destroyed first: the delivery thread is joined while the log, the mutex
  // and the reports it uses still exist.
  std::unique_ptr<Notifier> notifier_;
};

TEST_F(NotifierTest, DeliversEveryEventInOrderToEveryChannel) {
  Notifier& notifier = Make();
  EventSink sink = notifier.Sink();
  sink(Event{.name = kEventCreated, .record = "web1.example.com"});
  sink(Event{.name = kEventUpdated, .record = "web1.example.com"});
  // Once this gives 0 both channels have finished, so the checks below need no further waiting.
  ASSERT_EQ(notifier.Drain(milliseconds(10'000)), 0U);
  for (RecordingChannel* channel : {hook_, webhook_}) {
    ASSERT_EQ(channel->deliveries().size(), 2U);
    EXPECT_EQ(channel->deliveries()[0].event, "created web1.example.com");
    EXPECT_EQ(channel->deliveries()[1].event, "updated web1.example.com");
  }
  // The reports alternate because an event goes to both channels before the next one is taken.
  EXPECT_EQ(reports(),
            (std::vector<std::string>{"hook ok", "webhook ok", "hook ok", "webhook ok"}));
  EXPECT_TRUE(sink_.bodies().empty());  // quiet while all is well
}

TEST_F(NotifierTest, AFailedDeliveryIsLoggedCountedAndTheOtherChannelStillDelivers) {
  Notifier& notifier = Make();
  // Set before the post, so the delivery is sure to see it.
  hook_->Fail();
  notifier.Post(Event{.name = kEventFailing});
  ASSERT_EQ(notifier.Drain(milliseconds(10'000)), 0U);
  EXPECT_EQ(webhook_->deliveries().size(), 1U);
  EXPECT_EQ(reports(), (std::vector<std::string>{"hook failed", "webhook ok"}));
  EXPECT_EQ(sink_.bodies(), std::vector<std::string>{"notify: hook refused failing"});
}

TEST_F(NotifierTest, AFullQueueDropsAndTheNextDeliveryAndTheLogTellHowMany) {
  Notifier& notifier = Make(2);
  hook_->Hold();
  notifier.Post(Event{.name = "e1"});
  hook_->WaitStarted(1);  // e1 is under way: the queue is empty again
  // With room for two, e2 and e3 are queued and e4 and e5 dropped. Drain then gives 3: those two
  // queued and e1 under way.
  for (const char* name : {"e2", "e3", "e4", "e5"}) notifier.Post(Event{.name = name});
  // A delivery that hangs holds up nobody but the notifier; Drain is bounded.
  EXPECT_EQ(notifier.Drain(milliseconds(50)), 3U);
  hook_->Release();
  ASSERT_EQ(notifier.Drain(milliseconds(10'000)), 0U);
  const std::vector<RecordingChannel::Delivery> got = webhook_->deliveries();
  ASSERT_EQ(got.size(), 3U);
  EXPECT_EQ(got[0].event, "e1 ");
  EXPECT_EQ(got[0].dropped, 0U);
  EXPECT_EQ(got[1].event, "e2 ");
  EXPECT_EQ(got[1].dropped, 2U);  // e4 and e5
  // The count went out with e2, so e3 starts again from 0.
  EXPECT_EQ(got[2].dropped, 0U);
  EXPECT_EQ(sink_.bodies(),
            std::vector<std::string>{"notify: 2 events dropped: the queue was full"});
}

}  // namespace
}  // namespace kiro::notify
