// The event list: listeners told in registration order, statuses that stop an announcement,
// and listeners that come and go while an announcement runs.
#include "core/event_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(EventList, TellsListenersInTheOrderTheyRegistered) {
  EventList<void(int)> list;
  std::vector<std::string> heard;
  ListenerId first = list.add([&](int v) { heard.push_back("a" + std::to_string(v)); });
  list.add([&](int v) { heard.push_back("b" + std::to_string(v)); });
  list.announce(1);
  EXPECT_TRUE(list.remove(first));
  EXPECT_FALSE(list.remove(first)) << "removed twice";
  list.announce(2);
  EXPECT_EQ(heard, (std::vector<std::string>{"a1", "b1", "b2"}));
  EXPECT_EQ(list.size(), 1u);
}

TEST(EventList, TheFirstFailingStatusEndsTheAnnouncement) {
  EventList<int()> list;
  EXPECT_EQ(list.announce(), 0) << "nobody listens";
  std::vector<int> asked;
  int second = 0;
  list.add([&] { asked.push_back(1); return 0; });
  list.add([&] { asked.push_back(2); return second; });
  list.add([&] { asked.push_back(3); return 1; });
  second = 2;  // interrupted
  EXPECT_EQ(list.announce(), 2);
  EXPECT_EQ(asked, (std::vector<int>{1, 2})) << "the third is not asked";
  asked.clear();
  second = 0;
  EXPECT_EQ(list.announce(), 1);
  EXPECT_EQ(asked, (std::vector<int>{1, 2, 3}));
}

// A listener that removes itself, or one after it, while being told: the removed one is not
// told again, and one added meanwhile hears only the next announcement.
TEST(EventList, ListenersMayComeAndGoDuringAnAnnouncement) {
  EventList<void()> list;
  std::vector<std::string> heard;
  ListenerId self = 0, later = 0;
  self = list.add([&] {
    heard.push_back("self");
    list.remove(self);
    list.remove(later);
    list.add([&] { heard.push_back("added"); });
  });
  later = list.add([&] { heard.push_back("later"); });
  list.announce();
  EXPECT_EQ(heard, (std::vector<std::string>{"self"}));
  list.announce();
  EXPECT_EQ(heard, (std::vector<std::string>{"self", "added"}));
}

TEST(EventList, AnAnnouncementWithinAnAnnouncementKeepsRemovalsUntilBothEnd) {
  EventList<void(int)> list;
  std::vector<int> heard;
  ListenerId outer = 0;
  outer = list.add([&](int depth) {
    heard.push_back(depth);
    if (depth == 0) {
      list.announce(1);
      list.remove(outer);
    }
  });
  list.announce(0);
  EXPECT_EQ(heard, (std::vector<int>{0, 1}));
  EXPECT_TRUE(list.empty());
}

TEST(EventList, AScopedListenerLeavesWithItsScope) {
  EventList<void()> list;
  int told = 0;
  {
    ScopedListener<void()> listener(list, [&] { told++; });
    list.announce();
  }
  list.announce();
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(list.empty());
}

} // namespace
