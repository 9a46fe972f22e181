// PushStore: the push server's state in its own SQLite file — devices and their
// flags, app users with their network keys and last activity, messages (one
// campaign, one user message per recipient), the read and click reports received,
// and what the crash and analytics intake stubs were sent.
//
// Ids: a campaign's "msgId" is 700000 + its row id; a user message's "userMsgId"
// is its row id; a device's "appUserId" is 100000 + its row id. All are decimal
// texts, so the client's integer comparisons order them by age.
//
// Owned by DevServer. Thread-safe: every operation runs under one lock, as the
// server is single-node and its load is one developer's.
#pragma once

#include "base/SqliteConnection.h"
#include "base/Value.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace norva::devserver {

struct PushFlags {
  std::string noti = "Y", msg = "Y", mkt = "Y", info = "Y";
};

// What a device certification carries (members of the request JSON).
struct CertRequest {
  std::string os, custId, pushToken, osVer, appVer, device, uuid;
  std::optional<std::string> userData;  // JSON text of the object, when sent
};

struct Device {
  int64_t id = 0;
  std::string uuid;
  std::string appUserId;
  std::string custId;
  PushFlags flags;
};

struct SessionCheck {
  enum class State { Active, Unknown, Expired } state = State::Unknown;
  Device device;
  std::string encKey;
};

struct CampaignSpec {
  std::string type = "T";  // "T", "A", "H", "L"
  std::string title, text, groupCode = "1";
  std::string attachInfo, expireDate, appLink, iconName, pushImg;
  std::string map1, map2, map3;
  // When set and `text` is empty: makes the text once the campaign's msgId is
  // known (a rich body whose tracked links carry that id).
  std::function<std::string(const std::string& msgId)> textForMsgId;
};

enum class Audience { Customer, Device, All };

struct SendResult {
  std::string msgId;
  std::vector<std::string> userMsgIds;
};

class PushStore {
 public:
  static constexpr int64_t kCampaignIdBase = 700000;
  static constexpr int64_t kAppUserIdBase = 100000;

  // Opens or creates the database (":memory:" for a throw-away one); throws
  // DatabaseError when the file cannot be used.
  explicit PushStore(const std::string& file);

  // Registers or updates the device by uuid and starts its session with `encKey`.
  Device certify(const CertRequest& request, const std::string& encKey, int64_t nowMs, const std::string& nowText);
  // The app user's session, touched when active; an idle one is ended here.
  SessionCheck session(const std::string& appUserId, int64_t nowMs, int64_t idleMs);
  // Ends one app user's session, or every session when none is named; the count ended.
  int expireSessions(const std::optional<std::string>& appUserId);

  PushFlags flags(int64_t deviceId);
  void setFlags(int64_t deviceId, const PushFlags& flags, const std::string& loginState);
  void bindCustomer(int64_t deviceId, const std::string& custId, const std::optional<std::string>& userData);
  void unbindCustomer(int64_t deviceId);
  std::optional<Device> deviceByUuid(const std::string& uuid);

  int unreadCount(int64_t deviceId);
  // Messages the device sees, by the paging rules of "/newMsg.m".
  std::vector<Value> page(int64_t deviceId, bool older, int64_t fromId, const std::string& groupCode, int64_t page,
                          int64_t rows);
  // One message the device sees, by campaign "msgId" first, then by "userMsgId".
  std::optional<Value> messageFor(int64_t deviceId, const std::string& id);

  // Marks the device's messages read; both record one read report per id.
  void readByUserMsgIds(int64_t deviceId, const std::vector<std::string>& ids, const std::string& nowText);
  void readByMsgId(int64_t deviceId, const std::string& msgId, const std::string& workday, const std::string& nowText);
  // Records one click; false when the same click was recorded before.
  bool recordClick(int64_t deviceId, const std::string& msgId, const std::string& linkSeq,
                   const std::string& pushType, const std::string& workday, const std::string& nowText);

  // Creates a message for a customer id, a device uuid, or every known device.
  // None with a reason when the audience is empty or unknown.
  std::optional<SendResult> send(const CampaignSpec& spec, Audience audience, const std::string& target,
                                 const std::string& nowText, std::string* error);
  // Admin listings.
  Value devices();
  Value messages();
  Value reports(const std::string& kind);  // "read", "click" or "" for both
  void recordIntake(const std::string& service, const std::string& method, const std::string& path,
                    const Value& headers, const std::string& body, const std::string& nowText);
  Value intake(const std::string& service);

 private:
  Device loadDevice(int64_t deviceId);
  static std::string campaignId(int64_t rowId) { return std::to_string(kCampaignIdBase + rowId); }

  // Where the last page of a fetch ended, so that the next page of the same fetch
  // starts there instead of skipping every candidate before it again.
  struct PageKey {
    int64_t deviceId;
    bool older;
    int64_t fromId;
    std::string group;
    int64_t rows;
    auto operator<=>(const PageKey&) const = default;
  };
  struct PageCursor {
    int64_t page;                 // the page answered last
    int64_t after;                // the id that page started after
    std::optional<int64_t> last;  // its last id; none when it was empty
    uint64_t generation;
  };
  static constexpr size_t kMaxCursors = 256;

  std::mutex mu_;
  SqliteConnection db_;
  // Bumped whenever the messages a device sees may change (a message sent, a
  // customer bound or unbound): cursors of an older generation are not used.
  uint64_t generation_ = 0;
  std::map<PageKey, PageCursor> cursors_;
};

}  // namespace norva::devserver
