#include "notify/pending_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiro::notify {
namespace {

TEST(PendingEvents, HeldUntilAttachedThenHandedOverInOrder) {
  PendingEvents pending;
  EventSink tell = pending.Sink();
  tell(Event{.name = kEventInstalled});
  tell(Event{.name = kEventRolledBack});
  std::vector<std::string> got;
  pending.Attach([&got](const Event& e) { got.push_back(e.name); });
  tell(Event{.name = kEventUpdated});
  EXPECT_EQ(got, (std::vector<std::string>{"installed", "rolled-back", "updated"}));
}

TEST(PendingEvents, NobodyListeningDropsThem) {
  PendingEvents pending;
  pending.Sink()(Event{.name = kEventInstalled});
  pending.Attach({});
  pending.Sink()(Event{.name = kEventUpdated});  // nothing to call, nothing held
  std::vector<std::string> got;
  pending.Attach([&got](const Event& e) { got.push_back(e.name); });
  EXPECT_TRUE(got.empty());
}

}  // namespace
}  // namespace kiro::notify
