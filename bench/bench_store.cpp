// The message store at scale: the lookups and writes intake and the screens make,
// on stores of 1,000, 10,000 and 100,000 messages in 50 groups, for the real store
// and for the original pattern (own connection per statement, autocommit, no
// index; tests/pms/database/LiteralStore.h) in the same run. After the runs a
// summary prints each figure per store size, how it grows from the smallest to the
// largest store, and the original's time divided by the real store's.
//
//   bench_store [--benchmark_filter=...]
#include "platform/Preferences.h"
#include "pms/database/AppPushDatabase.h"
#include "pms/database/AppPushDatabaseText.h"
#include "pms/database/LiteralStore.h"
#include "pms/database/PageIntake.h"
#include "pms/database/SqlText.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace norva;
namespace fs = std::filesystem;

// Every id belongs to one of these groups through code(), so each group holds about size/50
// messages.
constexpr int kGroups = 50;
constexpr int kSizes[] = {1000, 10000, 100000};

// Group codes run from "1" to "50": id 1 gives "2", id 49 gives "50", id 50 gives "1" and id 51
// gives "2" again.
std::string code(int id) { return std::to_string(id % kGroups + 1); }

// Registration times grow with the id, one minute apart from 2024-01-01.
std::string regDate(int id) {
  const int minutes = id;
  // Every month is taken as 28 days, so the text always forms a valid day. For example, id 1500
  // gives day 1 + 1500/1440 % 28 = 2, month 1, hour 25 % 24 = 1 and minute 0.
  const int day = 1 + minutes / (24 * 60) % 28, month = 1 + minutes / (24 * 60 * 28) % 12;
  return fmt::format("{:04}{:02}{:02}{:02}{:02}00", 2024 + minutes / (24 * 60 * 28 * 12), month, day,
                     minutes / 60 % 24, minutes % 60);
}

// A full 16-field row. READ_YN is "N" only when the id is a multiple of 10, so one message in ten
// starts unread.
Value message(int id) {
  const std::string s = std::to_string(id);
  return Value{{"TITLE", "新品上市 " + s},
               {"MSG", "The spring collection is here — message " + s + " with a little more text"},
               {"MAP1", ""}, {"MAP2", ""}, {"MAP3", ""},
               {"MSG_CODE", code(id)},
               {"MSG_ID", s},
               {"COMMON_MSG_ID", "9" + s},
               {"MSG_TYPE", "T"},
               {"ATTACH_INFO", ""},
               {"APP_LINK", "https://m.norva.example/event/" + s},
               {"ICON_NAME", "icon_" + code(id)},
               {"READ_YN", id % 10 == 0 ? "N" : "Y"},
               {"EXP_DATE", "20991231"},
               {"REG_DATE", regDate(id)},
               {"PUSH_IMG", ""}};
}

// The six fields a group row takes from its message.
Value summary(const Value& m) {
  return Value{{"TITLE", m["TITLE"]}, {"MSG", m["MSG"]},         {"MSG_CODE", m["MSG_CODE"]},
               {"MSG_ID", m["MSG_ID"]}, {"MSG_TYPE", m["MSG_TYPE"]}, {"REG_DATE", m["REG_DATE"]}};
}

fs::path root() {
  // A per-process directory, named by pid and created once on first use; main removes it at the
  // end.
  static const fs::path dir = [] {
    auto d = fs::temp_directory_path() / ("norva-bench-store-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// One store size: the same messages in a file of the original store and in a copy
// opened by the real store.
struct Fixture {
  // Each store has its own preferences, so the version set for the real store never reaches the
  // original.
  MemoryPreferences literalPrefs, realPrefs;
  NullLog log;
  std::unique_ptr<test::LiteralStore> literal;
  std::unique_ptr<pms::AppPushDatabase> real;
  int size = 0;
  // Starts past the prefilled ids 1..size, so inserts never collide. It is shared by every
  // benchmark on this size and never reset, so the store keeps growing from run to run.
  int nextId = 0;           // the next new message id
  // Only the real store's initDB is timed here, not the copy or the fill.
  double firstOpenMs = 0;   // the real store's first start on the original file
};

std::unique_ptr<Fixture> build(int size) {
  auto f = std::make_unique<Fixture>();
  f->size = size;
  f->nextId = size + 1;
  const fs::path literalDir = root() / fmt::format("literal-{}", size);
  const fs::path realDir = root() / fmt::format("real-{}", size);
  fs::create_directories(literalDir);
  fs::create_directories(realDir);
  // The original's initDB creates the empty schema in its file before the bulk fill below writes
  // to that same file.
  f->literal = std::make_unique<test::LiteralStore>(literalDir, f->literalPrefs, f->log);
  f->literal->initDB();

  // Filling one statement at a time would take the original pattern minutes.
  sqlite3* db = nullptr;
  // A direct connection, one transaction and one prepared kAddMsg statement.
  sqlite3_open(f->literal->file().c_str(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, pms::store::kAddMsg, -1, &insert, nullptr);
  // The bind index is k + 1, so this order must match the parameter order of kAddMsg; the loop
  // below relies on there being 16 keys.
  static constexpr const char* kKeys[] = {"TITLE", "MSG", "MAP1", "MAP2", "MAP3", "MSG_CODE", "MSG_ID",
                                          "COMMON_MSG_ID", "MSG_TYPE", "ATTACH_INFO", "APP_LINK",
                                          "ICON_NAME", "READ_YN", "EXP_DATE", "REG_DATE", "PUSH_IMG"};
  for (int id = 1; id <= size; ++id) {
    const Value m = message(id);
    for (int k = 0; k < 16; ++k) {
      const std::string v = m[kKeys[k]].get<std::string>();
      // SQLITE_TRANSIENT makes SQLite take its own copy, because v is destroyed at the end of each
      // pass.
      sqlite3_bind_text(insert, k + 1, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    sqlite3_step(insert);
    // Reset lets the same statement run again with the next row's bindings.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  Value groups = Value::array();
  // The last 50 ids cover every group code once, so this makes one group row per group. For size
  // 1000 that is ids 951..1000.
  for (int id = size - kGroups + 1; id <= size; ++id) groups.push_back(summary(message(id)));
  f->literal->addMsgGrpList(groups);

  // A byte copy, so both stores start with identical rows and groups.
  fs::copy_file(f->literal->file(), realDir / pms::store::kFileName);
  // Stored before the real store is made, so its initDB finds the copied file already at table
  // version 1.
  f->realPrefs.setInteger("PMS_V2_TBL_MSG_VERSION", 1);
  f->real = std::make_unique<pms::AppPushDatabase>(realDir, f->realPrefs, f->log);
  const auto start = std::chrono::steady_clock::now();
  f->real->initDB();  // adds the indexes
  f->firstOpenMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return f;
}

std::map<int, std::unique_ptr<Fixture>>& fixtures() {
  static std::map<int, std::unique_ptr<Fixture>> all;
  return all;
}

// Builds a store size on first request; operator[] first inserts an empty pointer. Later
// benchmarks of the same size reuse the fixture, together with the rows earlier runs added.
Fixture& fixture(int size) {
  auto& f = fixtures()[size];
  if (!f) f = build(size);
  return *f;
}

// Only the two specializations below exist.
template <typename Store>
Store& storeOf(Fixture& f);
template <>
test::LiteralStore& storeOf(Fixture& f) { return *f.literal; }
template <>
pms::AppPushDatabase& storeOf(Fixture& f) { return *f.real; }

// --- the measured work -----------------------------------------------------------

template <typename Store>
void duplicateCheck(benchmark::State& state) {
  // range(0) is the store size given through Arg in main.
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  Store& db = storeOf<Store>(f);
  // A fixed seed gives both stores the same id sequence. Ids come from 1..size, so every lookup
  // finds a row.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> id(1, f.size);
  for (auto _ : state)
    benchmark::DoNotOptimize(db.getMsg(pms::sqlFill("WHERE MSG_ID = '%@'", {std::to_string(id(rng))})));
}

template <typename Store>
void insertOne(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  Store& db = storeOf<Store>(f);
  // Each iteration adds a new id, so the store grows by one row per iteration.
  for (auto _ : state) benchmark::DoNotOptimize(db.addMsg(message(f.nextId++)));
}

template <typename Store>
void groupUpsert20(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  Store& db = storeOf<Store>(f);
  for (auto _ : state) {
    // Building the list is left out of the timing. It holds 20 consecutive new ids, which fall
    // into 20 different groups.
    state.PauseTiming();
    Value list = Value::array();
    for (int i = 0; i < 20; ++i) list.push_back(summary(message(f.nextId++)));
    state.ResumeTiming();
    benchmark::DoNotOptimize(db.addMsgGrpList(list));
  }
}

template <typename Store>
void unreadRecount(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  Store& db = storeOf<Store>(f);
  int n = 0;
  // Cycles through the codes: n = 0 gives "1", n = 49 gives "50", n = 50 gives "1" again.
  for (auto _ : state) benchmark::DoNotOptimize(db.syncMsgGrpNewMsgCntFromMsg(code(n++)));
}

template <typename Store>
void groupPage(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  Store& db = storeOf<Store>(f);
  int n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(db.getMsgList(code(n++), std::nullopt, 20));
}

// Intake's whole work for one page of 20 new messages (5 groups): duplicate
// checks, inserts, group upserts with their recounts.
template <typename Store>
void storePage(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  Store& db = storeOf<Store>(f);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Value> page;
    for (int i = 0; i < 20; ++i) {
      Value m = message(f.nextId++);
      // i % 5 is 0..4, which gives codes "1" to "5", so the 20 messages fall four each into five
      // groups.
      m["MSG_CODE"] = code(i % 5);
      page.push_back(std::move(m));
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(test::storePage(db, page));
  }
}

// The name becomes the prefix of both registered benchmark names and labels a row of the summary.
struct Work {
  const char* name;
  void (*real)(benchmark::State&);
  void (*literal)(benchmark::State&);
};

// main registers the benchmarks in this order, and the summary prints its rows in this order too.
const Work kWork[] = {
    {"duplicate_check", duplicateCheck<pms::AppPushDatabase>, duplicateCheck<test::LiteralStore>},
    {"insert_one", insertOne<pms::AppPushDatabase>, insertOne<test::LiteralStore>},
    {"group_upsert_20", groupUpsert20<pms::AppPushDatabase>, groupUpsert20<test::LiteralStore>},
    {"unread_recount", unreadRecount<pms::AppPushDatabase>, unreadRecount<test::LiteralStore>},
    {"group_page_20", groupPage<pms::AppPushDatabase>, groupPage<test::LiteralStore>},
    {"store_page_20", storePage<pms::AppPushDatabase>, storePage<test::LiteralStore>},
};

// Keeps each run's time per iteration, for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // Stores each plain iteration run by its full name, such as "insert_one/real/1000". Errored runs
  // and aggregates are skipped, and the console output stays as usual.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Iteration) {
        // These are microseconds because every benchmark is registered with kMicrosecond.
        micros_[r.benchmark_name()] = r.GetAdjustedRealTime();  // in microseconds, as registered
        cpuMicros_[r.benchmark_name()] = r.GetAdjustedCPUTime();
      }
    ConsoleReporter::ReportRuns(runs);
  }

  void printSummary() const {
    std::printf("\nper operation, wall-clock ms: original pattern / real store = ratio"
                " [real store's CPU ms]\n");
    std::printf("%-16s", "");
    for (int n : kSizes) std::printf(" | %-47d", n);
    std::printf(" | growth 1k→100k (real, original)\n");
    for (const Work& w : kWork) {
      std::printf("%-16s", w.name);
      for (int n : kSizes) {
        const double real = ms(fmt::format("{}/real/{}", w.name, n));
        const double literal = ms(fmt::format("{}/original/{}", w.name, n));
        const double cpu = ms(fmt::format("{}/real/{}", w.name, n), cpuMicros_);
        // A missing figure, for example one removed by --benchmark_filter, reads as 0 and prints a
        // dash.
        if (real > 0 && literal > 0)
          std::printf(" | %9.3f / %8.4f = %7.1fx [%8.4f] ", literal, real, literal / real, cpu);
        else
          std::printf(" | %-47s", "-");
      }
      const double r1 = ms(fmt::format("{}/real/{}", w.name, kSizes[0]));
      const double r3 = ms(fmt::format("{}/real/{}", w.name, kSizes[2]));
      const double l1 = ms(fmt::format("{}/original/{}", w.name, kSizes[0]));
      const double l3 = ms(fmt::format("{}/original/{}", w.name, kSizes[2]));
      // Growth is the largest size over the smallest, for each store. For example, 0.05 ms at
      // 1,000 and 0.10 ms at 100,000 prints 2.00x.
      if (r1 > 0 && r3 > 0 && l1 > 0 && l3 > 0) std::printf(" | %.2fx, %.1fx", r3 / r1, l3 / l1);
      std::printf("\n");
    }
    std::printf("\nfirst start of the real store on an original file (indexes built), ms:");
    // The map is ordered by size, and only the sizes some run has built appear here.
    for (const auto& [n, f] : fixtures()) std::printf("  %d: %.1f", n, f->firstOpenMs);
    std::printf("\n");
  }

 private:
  double ms(const std::string& name) const { return ms(name, micros_); }
  static double ms(const std::string& name, const std::map<std::string, double>& from) {
    auto it = from.find(name);
    // Turns microseconds into milliseconds; an unknown name gives 0.
    return it == from.end() ? 0 : it->second / 1000.0;
  }
  std::map<std::string, double> micros_, cpuMicros_;
};

}  // namespace

int main(int argc, char** argv) {
  for (const Work& w : kWork) {
    for (int n : kSizes) {
      // Arg adds the size to the name, so this becomes "name/real/1000", the exact key the summary
      // looks up.
      benchmark::RegisterBenchmark(fmt::format("{}/real", w.name).c_str(), w.real)
          ->Arg(n)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(fmt::format("{}/original", w.name).c_str(), w.literal)
          ->Arg(n)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  // Every benchmark is registered before Initialize, so the filter flag can choose among all of
  // them.
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printSummary();
  benchmark::Shutdown();
  // The stores are destroyed before their directory is removed.
  fixtures().clear();
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing at exit.
  fs::remove_all(root(), ec);
  return 0;
}
