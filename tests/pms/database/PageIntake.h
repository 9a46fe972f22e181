// The store's side of message intake, for tests and the benchmark: storing one
// page of messages from the push server the way intake does — duplicate check by
// message id, a group of its own for each rich message, the insert, and the group
// summaries handed to the group upsert at the end. Rows arrive already mapped to
// the store's columns; expiry is intake's business and left out.
//
// Works on any store with the message store's operations (the real one, whose
// `transaction` makes the page one commit, and LiteralStore).
#pragma once

#include "base/Value.h"
#include "pms/database/SqlText.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace norva::test {

template <typename Store>
bool storePage(Store& db, const std::vector<Value>& page) {
  bool stored = false;
  db.transaction([&] {
    Value summaries = Value::object();
    for (Value row : page) {
      const std::string id = row["MSG_ID"].template get<std::string>();
      if (db.getMsg(pms::sqlFill("WHERE MSG_ID = '%@'", {id}))) continue;
      const std::string type = row["MSG_TYPE"].template get<std::string>();
      if (type == "H" || type == "L") {
        const auto smallest = db.getMinMsgCode();
        row["MSG_CODE"] = std::to_string(smallest > 0 ? -1 : smallest - 1);
      }
      db.addMsg(row);
      const std::string code = row["MSG_CODE"].template get<std::string>();
      Value summary = {{"TITLE", row["TITLE"]},     {"MSG", row["MSG"]},
                       {"MSG_CODE", code},          {"MSG_ID", id},
                       {"MSG_TYPE", row["MSG_TYPE"]}, {"REG_DATE", row["REG_DATE"]}};
      auto number = [](const Value& v) { return std::strtod(v.template get<std::string>().c_str(), nullptr); };
      if (!summaries.contains(code) ||
          (number(summaries[code]["MSG_ID"]) < number(summary["MSG_ID"]) &&
           number(summaries[code]["REG_DATE"]) <= number(summary["REG_DATE"])))
        summaries[code] = summary;
      stored = true;
    }
    if (!summaries.empty()) {
      Value list = Value::array();
      for (auto& [code, summary] : summaries.items()) list.push_back(summary);
      db.addMsgGrpList(list);
    }
    return true;
  });
  return stored;
}

}  // namespace norva::test
