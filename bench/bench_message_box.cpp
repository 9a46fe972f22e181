// The message box at scale: 100,000 stored messages in 500 groups.
//
//   open_box           the list shown: every group read from the store, the rows
//                      on screen made into cells
//   open_conversation  a group opened: its newest 20 messages read, date lines,
//                      heights laid out with Pango (DejaVu Sans), cells made,
//                      the rows reported to the read processing
//   store_group_list / store_conversation_page
//                      the store's part alone, as the baseline of each
//   scroll_2000        a 2,000-message conversation paged through to its end by
//                      pulls; counts the texts measured against the rows shown
//
// After the runs a summary prints each opening's time, the shares of the store
// and of the text layout in it, and whether any height was computed twice.
//
//   bench_message_box [--benchmark_filter=...]
#include "host/headless/HeadlessWebView.h"
#include "host/headless/PangoTextMeasure.h"
#include "pms/AppPushMainViewController.h"
#include "pms/PMS.h"
#include "pms/box/MessageBox.h"
#include "pms/database/AppPushDatabase.h"
#include "support/TestEnv.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace norva;
using Clock = std::chrono::steady_clock;

constexpr int kGroups = 500;
constexpr int kPerGroup = 200;
constexpr int kLongConversation = 2000;

// Pango, with the time spent in it and the texts it was asked about.
class TimedMeasure final : public TextMeasure {
 public:
  double textHeight(std::string_view text, const FontSpec& font, double width) override {
    const auto start = Clock::now();
    const double h = pango_.textHeight(text, font, width);
    spent += Clock::now() - start;
    ++calls;
    return h;
  }
  Clock::duration spent{};
  std::size_t calls = 0;

 private:
  PangoTextMeasure pango_;
};

class NoAlbum final : public pms::box::PhotoAlbum {
 public:
  void save(pms::ImageRef, std::optional<std::string>, std::function<void(Result)> done) override { done({}); }
};

std::string textFor(int i) {
  static const char* parts[] = {"신상품 입고 안내", "Weekend sale: 30% off outerwear", "주문하신 상품이 발송되었습니다.",
                                "Your coupon expires tomorrow, use it before midnight",
                                "회원님만을 위한 특별 혜택을 확인하세요. 자세한 내용은 이벤트 페이지에서 확인하실 수 있습니다."};
  std::string text;
  for (int k = 0; k <= i % 4; ++k) text += std::string(k ? " " : "") + parts[(i + k) % 5];
  return text;
}

Value messageRow(int id, int group, const std::string& regDate) {
  return {{"TITLE", "그룹 " + std::to_string(group)},
          {"MSG", textFor(id)},
          {"MAP1", ""},
          {"MAP2", ""},
          {"MAP3", ""},
          {"MSG_CODE", std::to_string(group)},
          {"MSG_ID", std::to_string(id)},
          {"COMMON_MSG_ID", std::to_string(700000 + id)},
          {"MSG_TYPE", "T"},
          {"ATTACH_INFO", ""},
          {"READ_YN", "Y"},
          {"APP_LINK", ""},
          {"ICON_NAME", ""},
          {"EXP_DATE", "20991231"},
          {"REG_DATE", regDate},
          {"PUSH_IMG", ""}};
}

// One app instance with a full store and its box.
struct World {
  World() {
    pms = std::make_unique<pms::PMS>(env.env());
    auto& db = pms->database();
    Value groups = Value::array();
    int id = 0;
    db.transaction([&] {
      for (int g = 1; g <= kGroups; ++g) {
        for (int k = 0; k < kPerGroup; ++k) {
          ++id;
          // Spread over days so conversations carry date lines.
          const std::string regDate = fmt::format("2015{:02}{:02}{:02}{:02}00", 1 + (k / 28) % 12, 1 + k % 28,
                                                  g % 24, (id / 7) % 60);
          db.addMsg(messageRow(id, g, regDate));
        }
        Value summary = messageRow(id, g, fmt::format("2015{:02}{:02}{:02}0000", 1 + g % 12, 1 + g % 28, g % 24));
        groups.push_back(summary);
      }
      return true;
    });
    db.addMsgGrpList(groups);
    codes.reserve(kGroups);
    for (const auto& g : db.getMsgGrpList()) codes.push_back(g["MSG_CODE"]);
    webViews = std::make_unique<HeadlessWebViewFactory>(env.http, env.loop, env.log);
    pms::box::BoxServices s{env.env(), *pms->controller(), db, *webViews, measure, album};
    box = std::make_unique<pms::box::MessageBox>(s);
  }
  ~World() {
    box.reset();
    pms.reset();
  }
  test::TestEnv env;
  std::unique_ptr<pms::PMS> pms;
  std::unique_ptr<HeadlessWebViewFactory> webViews;
  TimedMeasure measure;
  NoAlbum album;
  std::unique_ptr<pms::box::MessageBox> box;
  std::vector<std::string> codes;
};

World& world() {
  static World* w = new World();  // lives for the process; the store is built once
  return *w;
}

struct Figures {
  double openBoxMs = 0, storeGroupsMs = 0;
  double openConversationMs = 0, storePageMs = 0, layoutMs = 0;
  std::size_t rows = 0, measured = 0;
};
Figures figures;

void openBox(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    w.box->main().loadProcess();
    benchmark::DoNotOptimize(w.box->vcConv().viewModel().visibleCells.data());
  }
  if (w.box->vcConv().numberOfRowsInSection() != kGroups) state.SkipWithError("not every group is listed");
}

void storeGroupList(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) benchmark::DoNotOptimize(w.pms->database().getMsgGrpList());
}

void openConversation(benchmark::State& state) {
  auto& w = world();
  std::size_t i = 0;
  w.measure.spent = {};
  std::size_t opened = 0;
  for (auto _ : state) {
    const std::string& code = w.codes[i++ % w.codes.size()];
    w.box->main().startChatFromConversation(code, "그룹", "T");
    benchmark::DoNotOptimize(w.box->vcMsg()->viewModel().table.visibleRows.data());
    ++opened;
    state.PauseTiming();
    w.box->vcMsg()->pressBack();
    w.env.loop.runPending();
    state.ResumeTiming();
  }
  figures.layoutMs = std::chrono::duration<double, std::milli>(w.measure.spent).count() / static_cast<double>(opened);
}

void storeConversationPage(benchmark::State& state) {
  auto& w = world();
  std::size_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(w.pms->database().getMsgList(w.codes[i++ % w.codes.size()], std::nullopt, 20));
}

// Not a timing of the opening: a 2,000-message conversation pulled to its end.
void scroll2000(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    test::TestEnv env;
    pms::PMS client(env.env());
    auto& db = client.database();
    db.transaction([&] {
      for (int id = 1; id <= kLongConversation; ++id) {
        // 37 minutes apart, newer with every id, so a day holds a few dozen.
        const int minutes = id * 37, day = minutes / 1440;
        db.addMsg(messageRow(id, 1, fmt::format("2015{:02}{:02}{:02}{:02}00", 1 + day / 28, 1 + day % 28,
                                                (minutes / 60) % 24, minutes % 60)));
      }
      return true;
    });
    db.addMsgGrpList(Value::array({messageRow(kLongConversation, 1, "20151231120000")}));
    HeadlessWebViewFactory webViews(env.http, env.loop, env.log);
    TimedMeasure measure;
    NoAlbum album;
    pms::box::MessageBox box({env.env(), *client.controller(), db, webViews, measure, album});
    state.ResumeTiming();
    box.main().startChatFromConversation("1", "긴 대화", "T");
    auto& table = box.vcMsg()->table();
    for (int pull = 0; pull < kLongConversation / 20 + 2; ++pull) {
      table.drag(table.tableViewHeight() - table.viewModel().frame.height + 70);
      // Scrolling back up through what is loaded lays nothing out again.
      table.drag(table.tableViewHeight() / 2);
    }
    state.PauseTiming();
    std::size_t rows = 0;
    for (const auto& r : table.tableDataList())
      if (r["MSG_TYPE"] != "DATE_LINE") ++rows;
    figures.rows = rows;
    figures.measured = measure.calls;
    box.vcMsg()->pressBack();
    env.loop.runPending();
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(figures.rows);
  state.counters["measured"] = static_cast<double>(figures.measured);
}

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Iteration) ms_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void printSummary() const {
    const double box = at("open_box"), groups = at("store_group_list");
    const double conv = at("open_conversation"), page = at("store_conversation_page");
    std::printf("\nmessage box, %d messages in %d groups\n", kGroups * kPerGroup, kGroups);
    if (box > 0 && groups > 0)
      std::printf("  open the box: %.2f ms; the store's read %.2f ms = %.0f%% of it (%.2fx the store alone)\n", box,
                  groups, 100 * groups / box, box / groups);
    if (conv > 0 && page > 0)
      std::printf(
          "  open a conversation (20 rows with heights): %.2f ms; store %.3f ms = %.0f%%, text layout %.2f ms = "
          "%.0f%%\n",
          conv, page, 100 * page / conv, figures.layoutMs, 100 * figures.layoutMs / conv);
    if (figures.rows > 0)
      std::printf("  a %zu-row conversation pulled to its end: %zu texts measured (%s)\n", figures.rows,
                  figures.measured, figures.measured == figures.rows ? "no height computed twice" : "HEIGHTS REPEATED");
  }

 private:
  double at(const std::string& name) const {
    auto it = ms_.find(name);
    return it == ms_.end() ? 0 : it->second;
  }
  std::map<std::string, double> ms_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("open_box", openBox)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("store_group_list", storeGroupList)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("open_conversation", openConversation)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("store_conversation_page", storeConversationPage)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("scroll_2000", scroll2000)->Unit(benchmark::kMillisecond)->Iterations(1);
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printSummary();
  benchmark::Shutdown();
  return 0;
}
