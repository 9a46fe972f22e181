// AppPushReportQueue: the read and click reports of the push client. Read marks
// and clicks are queued in the preferences first, so none is lost when the app
// stops before the server heard of it, then sent one report at a time; an answer
// takes out of the queue exactly what its report carried, and what was queued
// meanwhile goes out once it is back. Read reports the message box sends for a
// list, and the campaign's read report of a push message, go out directly.
//
// One per AppPushMainViewController, owned by it; the controller pairs the
// requests with their answers and hands the answers here. Loop thread only.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "base/Value.h"
#include "platform/Preferences.h"
#include "platform/WebViewProvider.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace norva::pms {

class AppPushDatabase;
class AppPushNetworkAPI;

class AppPushReportQueue {
 public:
  using Opt = std::optional<std::string>;

  // What the queues need of the controller that owns them.
  struct Owner {
    // A request of this API identifier went out; its answer is awaited.
    std::function<void(const char* api)> expect;
    // Runs a task on the loop later, unless the owner is gone by then.
    std::function<void(std::function<void()>)> onLoop;
    // Read marks changed in the store: the unread summary is published again.
    std::function<void()> unreadChanged;
    // The answer to a read report, for the facade.
    std::function<void(const Opt& code)> readAnswered;
  };

  AppPushReportQueue(Preferences& preferences, const Clock& clock, Log& log, AppPushNetworkAPI& network,
                     AppPushDatabase& database, Owner owner);
  AppPushReportQueue(const AppPushReportQueue&) = delete;
  AppPushReportQueue& operator=(const AppPushReportQueue&) = delete;

  // --- read reports ---
  void setReadMsgByApp(const Opt& msgId);
  void setReadMsgArrByApp(const std::optional<Value>& msgIds);
  void setReadMsgListByApp(const std::optional<Value>& messageRows);
  void setReadMsgByPushMsgId(const Opt& pushMsgId);
  void processRead(const std::optional<Value>& messageRows, const Opt& msgCode);
  void checkReadMsg();
  // The answer to a read report; `object` is the request's object.
  void onResponseForReadMsg(const std::optional<Value>& object, const std::optional<Value>& userInfo);

  // --- click reports ---
  // True when the URL is a tracked push-message link (nothing is recorded).
  static bool isTrackedLink(const std::string& url);
  // A tracked link: the click is queued and the link's target answered; none for
  // any other request.
  std::optional<std::string> clickMsgProcess(const URLRequest& request);
  void checkClickMsg();
  void onResponseForClickMsg(const std::optional<Value>& userInfo);

  std::size_t readQueueLength() const { return readQueue().size(); }
  std::size_t clickQueueLength() const { return clickQueue().size(); }

 private:
  enum class ReadForm { List, CommonMsgId };

  // Adds ids to the stored read queue, leaving out (with a log line) those that
  // are not UTF-8 text; answers how many were added.
  std::size_t appendToReadQueue(const std::vector<std::string>& ids);
  void sendReadReport(const std::vector<std::string>& ids, Value object, ReadForm form);
  std::vector<std::string> readQueue() const;
  void storeReadQueue(const std::vector<std::string>& queue);
  Value clickQueue() const;
  void storeClickQueue(Value queue);

  Preferences& preferences_;
  const Clock& clock_;
  Log& log_;
  AppPushNetworkAPI& network_;
  AppPushDatabase& database_;
  Owner owner_;
  // The queue entries of the read report in flight (exactly as queued, so they
  // leave the queue by what was sent), and the number of click records in flight.
  std::optional<std::vector<std::string>> readSent_;
  bool readFlushWanted_ = false;
  std::optional<std::size_t> clicksInFlight_;
  bool clickFlushWanted_ = false;
};

}  // namespace norva::pms
