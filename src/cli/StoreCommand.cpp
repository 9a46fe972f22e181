// `norva store groups|messages`: a look into a user's message store for support —
// the groups newest first with their unread counts, or the messages, one JSON
// object per line exactly as the store answers them. The store is opened the way
// the push client opens it at start, so a missing one is created and migrated.
#include "cli/Command.h"
#include "host/headless/HeadlessHost.h"
#include "pms/database/AppPushDatabase.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace norva::cli {
namespace {

struct StoreOptions {
  std::string dataDir;
  std::string group;
  int limit = -1;  // all
};

void printRows(const Value& rows, int limit) {
  int printed = 0;
  for (const Value& row : rows) {
    if (limit >= 0 && printed++ >= limit) break;
    // Stored texts are the server's: whatever bytes they hold, one line each.
    const std::string line = toJson(row);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  }
  std::fflush(stdout);
}

// Opens the store of the data folder; prints the reason and answers none when it
// cannot be used.
std::unique_ptr<pms::AppPushDatabase> openStore(HeadlessHost& host) {
  auto db = std::make_unique<pms::AppPushDatabase>(host.env().paths.documents, host.preferences(),
                                                   host.env().log);
  if (!db->initDB()) {
    std::fprintf(stderr, "norva store: the message store %s cannot be used\n", db->file().c_str());
    return nullptr;
  }
  return db;
}

HeadlessOptions hostOptions(const StoreOptions& o) {
  HeadlessOptions options;
  if (!o.dataDir.empty()) options.dataDir = o.dataDir;
  options.logTimestamps = false;  // the store's own lines, as the app writes them
  options.logSource = "store";
  return options;
}

// False (with the reason printed) when the data folders cannot be made.
bool usableFolders(const StoreOptions& o) {
  auto paths = Paths::resolve(o.dataDir.empty() ? std::nullopt : std::optional<std::filesystem::path>(o.dataDir));
  if (paths.create()) return true;
  std::fprintf(stderr, "norva store: cannot create the data folders under %s\n", paths.data.c_str());
  return false;
}

void setUp(CLI::App& app, int& exitCode) {
  auto* store = app.add_subcommand("store", "Look into the push client's message store");
  store->require_subcommand(1);
  auto o = std::make_shared<StoreOptions>();
  auto addDataDir = [&](CLI::App* command) {
    command->add_option("--data-dir", o->dataDir,
                        "The app's data folder (default: the user's); the store is Documents/PMS_DB.db");
  };

  auto* groups = store->add_subcommand("groups", "The groups, newest first, with their unread counts");
  groups->add_option("--limit", o->limit, "Print at most N groups")->check(CLI::NonNegativeNumber);
  addDataDir(groups);
  groups->callback([o, &exitCode] {
    if (!usableFolders(*o)) {
      exitCode = 1;
      return;
    }
    HeadlessHost host(hostOptions(*o));
    auto db = openStore(host);
    if (!db) {
      exitCode = 1;
      return;
    }
    printRows(db->getMsgGrpList(), o->limit);
  });

  auto* messages = store->add_subcommand(
      "messages", "The messages, newest first (of one group with --group)");
  messages->add_option("--group", o->group, "Only the messages of this group code");
  messages->add_option("--limit", o->limit, "Print at most N messages")->check(CLI::NonNegativeNumber);
  addDataDir(messages);
  messages->callback([o, &exitCode] {
    if (!usableFolders(*o)) {
      exitCode = 1;
      return;
    }
    HeadlessHost host(hostOptions(*o));
    auto db = openStore(host);
    if (!db) {
      exitCode = 1;
      return;
    }
    const int limit = o->limit < 0 ? -1 : o->limit;
    if (o->group.empty()) {
      printRows(db->getMsgList(std::nullopt, limit), -1);
    } else {
      printRows(db->getMsgList(o->group, std::nullopt, limit).value_or(Value::array()), -1);
    }
  });
}

CommandRegistration reg("store", setUp);

}  // namespace
}  // namespace norva::cli
