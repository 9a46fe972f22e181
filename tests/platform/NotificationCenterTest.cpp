/*
 * Checks how the notification center delivers posts: observers registered under a name get each
 * post of that name with its object and user info, and never posts of another name. Observers may
 * add or remove registrations during a delivery, and the test pins which of them run in that
 * delivery and which only from the next post. Observers registered with an owner can be removed by
 * owner and name, or by owner alone.
 */
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norva {
namespace {

TEST(NotificationCenter, DeliversObjectAndUserInfoToObserversOfTheName) {
  NotificationCenter nc;
  std::vector<std::string> seen;
  nc.addObserver("PMS_API_LOGIN", [&](const Notification& n) {
    // An absent object or user info is recorded as "nil" or "none", so the second post, which has
    // neither, gives "PMS_API_LOGIN nil none".
    seen.push_back(n.name + " " + (n.object ? n.object->dump() : "nil") + " " +
                   (n.userInfo ? n.userInfo->dump() : "none"));
  });
  // If this observer of another name ever fired, "wrong" would show up in the expected list.
  nc.addObserver("other", [&](const Notification&) { seen.push_back("wrong"); });
  nc.post("PMS_API_LOGIN", Value(1), Value{{"response", "{}"}});
  nc.post("PMS_API_LOGIN");
  EXPECT_EQ(seen, (std::vector<std::string>{R"(PMS_API_LOGIN 1 {"response":"{}"})", "PMS_API_LOGIN nil none"}));
}

TEST(NotificationCenter, ObserversMayChangeRegistrationsDuringDelivery) {
  NotificationCenter nc;
  std::vector<std::string> calls;
  // Both ids start at 0 and the lambdas capture them by reference, so the first observer reads the
  // ids assigned after the registrations return.
  NotificationCenter::ObserverId self = 0, later = 0;
  // The first observer removes itself and the third; the second adds a new one.
  self = nc.addObserver("n", [&](const Notification&) {
    calls.push_back("first");
    nc.removeObserver(self);
    nc.removeObserver(later);
  });
  nc.addObserver("n", [&](const Notification&) {
    calls.push_back("second");
    nc.addObserver("n", [&](const Notification&) { calls.push_back("added"); });
  });
  later = nc.addObserver("n", [&](const Notification&) { calls.push_back("third"); });

  nc.post("n");
  // "first" removes "third" before its turn, so "third" is skipped; the observer that "second"
  // adds does not run in this delivery.
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
  calls.clear();
  nc.post("n");
  // "first" is gone; "second" runs, then the observer it added last time, which is listed after
  // it.
  EXPECT_EQ(calls, (std::vector<std::string>{"second", "added"}));
}

TEST(NotificationCenter, RemovesByOwnerAndName) {
  NotificationCenter nc;
  int a = 0, b = 0;
  int owner = 0;
  nc.addObserver("a", [&](const Notification&) { ++a; }, &owner);
  nc.addObserver("b", [&](const Notification&) { ++b; }, &owner);
  // Only the owner's observer of "a" goes; its observer of "b" stays.
  nc.removeObserver(&owner, std::string("a"));
  nc.post("a");
  nc.post("b");
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  nc.removeObserver(&owner);
  nc.post("b");
  EXPECT_EQ(b, 1);
  // Removing by owner alone removed the owner's observers of every name.
  EXPECT_EQ(nc.observerCount("b"), 0u);
}

}  // namespace
}  // namespace norva
