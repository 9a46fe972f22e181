// The push server's paging: whatever pages came before, page p of a fetch holds
// the candidates (p-1)*row+1 ... p*row of its order.
#include "devserver/PushStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace norva::devserver::test {
namespace {

struct Fetch {
  bool older;
  int64_t from;
  std::string group;
  int64_t rows;
};

class PushStorePaging : public ::testing::Test {
 protected:
  PushStorePaging() {
    CertRequest a;
    a.uuid = "device-a";
    a.custId = "shopper";
    deviceA_ = store_.certify(a, "KEYKEYKEYKEYKEY1", 0, "20240101000000").id;
    CertRequest b;
    b.uuid = "device-b";
    store_.certify(b, "KEYKEYKEYKEYKEY2", 0, "20240101000000");
    // Interleaved: the customer's, the device's own, the other device's, and all.
    for (int i = 0; i < 40; ++i) {
      switch (i % 4) {
        case 0: send(Audience::Customer, "shopper", true); break;
        case 1: send(Audience::Device, "device-a", true); break;
        case 2: send(Audience::Device, "device-b", false); break;
        default: send(Audience::All, "", true); break;
      }
    }
  }

  // Sends one message; remembers its id and group when device A sees it.
  void send(Audience audience, const std::string& target, bool seenByA) {
    CampaignSpec spec;
    spec.title = "t";
    spec.text = "m";
    spec.groupCode = std::to_string(1 + sent_++ % 3);
    spec.expireDate = "20991231235959";
    auto result = store_.send(spec, audience, target, "20240101000000", nullptr);
    ASSERT_TRUE(result);
    if (!seenByA) return;
    // "All" makes one message per device: device A's is its own one (the first).
    const int64_t id = std::stoll(result->userMsgIds.front());
    visible_[id] = spec.groupCode;
    if (audience == Audience::Customer) customers_.push_back(id);
  }

  // What page `page` of the fetch must hold, from the full order.
  std::vector<std::string> expected(const Fetch& f, int64_t page) const {
    std::vector<int64_t> ids;
    for (const auto& [id, group] : visible_) {
      if (f.group != "-1" && group != f.group) continue;
      if (f.older ? (f.from >= 0 && id >= f.from) : id <= f.from) continue;
      ids.push_back(id);
    }
    if (f.older) std::reverse(ids.begin(), ids.end());
    std::vector<std::string> out;
    for (int64_t i = (page - 1) * f.rows; i < std::min<int64_t>(page * f.rows, ids.size()); ++i)
      out.push_back(std::to_string(ids[static_cast<size_t>(i)]));
    return out;
  }

  std::vector<std::string> asked(const Fetch& f, int64_t page) {
    std::vector<std::string> out;
    for (const auto& m : store_.page(deviceA_, f.older, f.from, f.group, page, f.rows))
      out.push_back(m["userMsgId"].get<std::string>());
    return out;
  }

  PushStore store_{":memory:"};
  int64_t deviceA_ = 0;
  int sent_ = 0;
  std::map<int64_t, std::string> visible_;  // id -> group, of device A
  std::vector<int64_t> customers_;          // of them, those sent to its customer
};

TEST_F(PushStorePaging, EveryPageHoldsItsPlaceInTheOrderWhateverCameBefore) {
  struct Case {
    const char* name;
    Fetch fetch;
    std::vector<int64_t> pages;  // asked in this order
  };
  const std::vector<Case> cases = {
      {"older, page after page", {true, -1, "-1", 7}, {1, 2, 3, 4, 5, 6}},
      {"older, a page asked twice, then back to the start", {true, -1, "-1", 7}, {1, 2, 2, 3, 1, 2, 4}},
      {"older, jumping", {true, -1, "-1", 4}, {5, 2, 3, 7, 6}},
      {"older than an id, one group", {true, 60, "2", 3}, {1, 2, 3, 4, 5}},
      {"newer than an id", {false, 20, "-1", 5}, {1, 2, 3, 4, 5, 6, 7}},
      {"newer, from the start, one group", {false, -1, "1", 4}, {1, 2, 3, 4}},
      {"past the end", {true, -1, "-1", 20}, {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    for (int64_t page : c.pages) {
      SCOPED_TRACE(std::string(c.name) + ", page " + std::to_string(page));
      EXPECT_EQ(asked(c.fetch, page), expected(c.fetch, page));
    }
  }
}

// A message that arrives or a customer bound between two pages changes the order
// the next page is counted in, as it always did.
TEST_F(PushStorePaging, PagesAfterAChangeCountInTheNewOrder) {
  const Fetch f{true, -1, "-1", 5};
  ASSERT_EQ(asked(f, 1), expected(f, 1));
  ASSERT_EQ(asked(f, 2), expected(f, 2));
  send(Audience::Device, "device-a", true);
  EXPECT_EQ(asked(f, 3), expected(f, 3));

  store_.unbindCustomer(deviceA_);
  for (int64_t id : customers_) visible_.erase(id);
  EXPECT_EQ(asked(f, 4), expected(f, 4));
}

}  // namespace
}  // namespace norva::devserver::test
