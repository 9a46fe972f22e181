#include "host/gtk/GtkScreens.h"

#include "platform/Url.h"
#include "shell/AppDelegate.h"
#include "shell/ShellTexts.h"
#include "shell/ViewController.h"

#include <adwaita.h>

#include <algorithm>

namespace norva {
namespace {

constexpr char kMessageBoxScreen[] = "PMSMessageBox";

// The talk page's own small policy: web pages load, "talk://closeWebView"
// closes the screen, every other command is refused and never reaches the
// network.
class TalkPolicy final : public WebViewDelegate {
 public:
  explicit TalkPolicy(std::function<void()> close) : close_(std::move(close)) {}
  void decidePolicyForNavigationAction(WebViewProvider& page, const NavigationAction& action,
                                       std::function<void(bool)> decide) override {
    decide(shouldStartLoadWithRequest(page, action.request, action.type));
  }
  bool shouldStartLoadWithRequest(WebViewProvider&, const URLRequest& request, NavigationType) override {
    auto url = Url::parse(request.url);
    std::string scheme = url ? asciiLower(url->scheme) : "";
    if (scheme == "http" || scheme == "https" || scheme == "about" || scheme == "data") return true;
    if (scheme == "talk" && url && startsWith(url->hostOrEmpty(), "closeWebView") && close_) {
      // Closing destroys this page: not while WebKit is still asking it.
      auto close = close_;
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer f) -> gboolean {
            (*static_cast<std::function<void()>*>(f))();
            return G_SOURCE_REMOVE;
          },
          new std::function<void()>(close), [](gpointer f) { delete static_cast<std::function<void()>*>(f); });
    }
    return false;
  }
  void createWebView(WebViewProvider& page, const NavigationAction& action) override {
    if (!action.targetIsMainFrame) page.loadRequest(action.request);
  }

 private:
  std::function<void()> close_;
};

GtkWidget* row(const std::string& title, const std::string& subtitle) {
  GtkWidget* r = adw_action_row_new();
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(r), title.c_str());
  if (!subtitle.empty()) adw_action_row_set_subtitle(ADW_ACTION_ROW(r), subtitle.c_str());
  return r;
}

std::string text(const Value& params, const char* key) { return memberString(params, key).value_or(""); }

}  // namespace

struct GtkScreens::Screen {
  GtkWidget* window = nullptr;
  std::unique_ptr<GtkWebView> page;
  std::unique_ptr<TalkPolicy> policy;
  GtkScreens* owner = nullptr;
  std::string name;
};

GtkScreens::GtkScreens(GtkMainWindow& window, GtkWebViewFactory& factory, shell::AppDelegate& app, Printer print)
    : window_(window), factory_(factory), app_(app), print_(std::move(print)) {}

GtkScreens::~GtkScreens() { closeAll(); }

GtkWidget* GtkScreens::front() const {
  if (order_.empty()) return nullptr;
  auto it = open_.find(order_.back());
  return it == open_.end() ? nullptr : it->second->window;
}

void GtkScreens::handle(const std::string& name, const Value& params, bool open) {
  if (!open) {
    if (name == "*")
      closeAll();
    else
      close(name);
    return;
  }
  if (name == shell::kIntroScreen) {
    window_.showIntro();
    return;
  }
  if (auto it = open_.find(name); it != open_.end()) {
    gtk_window_present(GTK_WINDOW(it->second->window));
    if (name == shell::kTalkScreen && it->second->page) {
      if (auto url = memberString(params, "url")) it->second->page->loadRequestFromString(*url);
    }
    return;
  }
  if (name == shell::kTalkScreen)
    openTalk(params);
  else if (name == shell::kSettingScreen)
    openSettings(params);
  else if (name == shell::kQRScreen)
    openQR();
  else if (name == kMessageBoxScreen)
    openMessageBox(params);
  else
    print_("screen not drawn by this host: " + name);
}

GtkWidget* GtkScreens::newWindow(const std::string& name, const std::string& title, Screen& screen) {
  GtkWidget* w = adw_window_new();
  gtk_window_set_transient_for(GTK_WINDOW(w), window_.window());
  gtk_window_set_modal(GTK_WINDOW(w), TRUE);
  gtk_window_set_title(GTK_WINDOW(w), title.c_str());
  int width = gtk_widget_get_width(GTK_WIDGET(window_.window()));
  int height = gtk_widget_get_height(GTK_WIDGET(window_.window()));
  gtk_window_set_default_size(GTK_WINDOW(w), width > 0 ? width : 360, height > 0 ? height : 720);
  screen.window = w;
  screen.owner = this;
  screen.name = name;
  g_signal_connect(w, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer data) -> gboolean {
                     auto* s = static_cast<Screen*>(data);
                     s->owner->close(s->name);
                     return TRUE;
                   }),
                   &screen);
  return w;
}

void GtkScreens::close(const std::string& name) {
  auto it = open_.find(name);
  if (it == open_.end()) return;
  std::unique_ptr<Screen> screen = std::move(it->second);
  open_.erase(it);
  order_.erase(std::remove(order_.begin(), order_.end(), name), order_.end());
  g_signal_handlers_disconnect_by_data(screen->window, screen.get());
  if (name == shell::kTalkScreen) app_.isSubWebView = false;
  screen->page.reset();
  gtk_window_destroy(GTK_WINDOW(screen->window));
}

void GtkScreens::closeAll() {
  auto names = order_;
  for (auto it = names.rbegin(); it != names.rend(); ++it) close(*it);
}

void GtkScreens::openTalk(const Value& params) {
  auto screen = std::make_unique<Screen>();
  GtkWidget* w = newWindow(shell::kTalkScreen, "诺瓦客服", *screen);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* header = adw_header_bar_new();
  adw_header_bar_set_title_widget(ADW_HEADER_BAR(header), adw_window_title_new("诺瓦客服", ""));
  gtk_box_append(GTK_BOX(column), header);
  screen->policy = std::make_unique<TalkPolicy>([this] { close(shell::kTalkScreen); });
  auto page = factory_.create(WebViewProvider::Engine::WK);
  screen->page.reset(static_cast<GtkWebView*>(page.release()));
  screen->page->setDelegateViews(screen->policy.get());
  gtk_widget_set_vexpand(screen->page->widget(), TRUE);
  gtk_box_append(GTK_BOX(column), screen->page->widget());
  adw_window_set_content(ADW_WINDOW(w), column);
  if (auto url = memberString(params, "url")) screen->page->loadRequestFromString(*url);
  order_.push_back(shell::kTalkScreen);
  open_[shell::kTalkScreen] = std::move(screen);
  gtk_window_present(GTK_WINDOW(w));
}

void GtkScreens::openSettings(const Value& params) {
  auto screen = std::make_unique<Screen>();
  GtkWidget* w = newWindow(shell::kSettingScreen, "应用设置", *screen);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* header = adw_header_bar_new();
  adw_header_bar_set_title_widget(ADW_HEADER_BAR(header), adw_window_title_new("应用设置", ""));
  gtk_box_append(GTK_BOX(column), header);
  GtkWidget* pageWidget = adw_preferences_page_new();
  gtk_widget_set_vexpand(pageWidget, TRUE);

  GtkWidget* notices = adw_preferences_group_new();
  adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(notices), "通知");
  GtkWidget* pushRow = row("接收通知", "");
  GtkWidget* toggle = gtk_switch_new();
  gtk_widget_set_valign(toggle, GTK_ALIGN_CENTER);
  // Only "Y" counts as on here (the consent prompt also reads "YES" and "true").
  gtk_switch_set_active(GTK_SWITCH(toggle), app_.commonData().getPushSetting() == std::optional<std::string>("Y"));
  g_signal_connect(toggle, "notify::active", G_CALLBACK(+[](GObject* sw, GParamSpec*, gpointer data) {
                     auto* app = static_cast<shell::AppDelegate*>(data);
                     app->env().notifications.post(shell::kChangePushState,
                                                   Value(static_cast<bool>(gtk_switch_get_active(GTK_SWITCH(sw)))));
                   }),
                   &app_);
  adw_action_row_add_suffix(ADW_ACTION_ROW(pushRow), toggle);
  adw_action_row_set_activatable_widget(ADW_ACTION_ROW(pushRow), toggle);
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(notices), pushRow);
  adw_preferences_page_add(ADW_PREFERENCES_PAGE(pageWidget), ADW_PREFERENCES_GROUP(notices));

  GtkWidget* versions = adw_preferences_group_new();
  adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(versions), "版本信息");
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(versions), row("当前版本 " + text(params, "curAppVerLabel"), ""));
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(versions),
                            row("最新版本  " + text(params, "storeAppVersionLabel"), ""));
  adw_preferences_page_add(ADW_PREFERENCES_PAGE(pageWidget), ADW_PREFERENCES_GROUP(versions));
  gtk_box_append(GTK_BOX(column), pageWidget);
  adw_window_set_content(ADW_WINDOW(w), column);
  order_.push_back(shell::kSettingScreen);
  open_[shell::kSettingScreen] = std::move(screen);
  gtk_window_present(GTK_WINDOW(w));
}

void GtkScreens::openQR() {
  auto screen = std::make_unique<Screen>();
  GtkWidget* w = newWindow(shell::kQRScreen, "扫一扫", *screen);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  GtkWidget* header = adw_header_bar_new();
  adw_header_bar_set_title_widget(ADW_HEADER_BAR(header), adw_window_title_new("扫一扫", ""));
  gtk_box_append(GTK_BOX(column), header);
  GtkWidget* status = adw_status_page_new();
  adw_status_page_set_icon_name(ADW_STATUS_PAGE(status), "camera-disabled-symbolic");
  adw_status_page_set_title(ADW_STATUS_PAGE(status), "此设备不支持QR功能");
  adw_status_page_set_description(ADW_STATUS_PAGE(status), "可以在下面输入条码内容");
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry), "http://");
  gtk_widget_set_margin_start(entry, 24);
  gtk_widget_set_margin_end(entry, 24);
  adw_status_page_set_child(ADW_STATUS_PAGE(status), entry);
  gtk_widget_set_vexpand(status, TRUE);
  gtk_box_append(GTK_BOX(column), status);
  // A typed code is a read: it goes to the page like a scanned one, then the
  // screen closes.
  g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkEntry* e, gpointer data) {
                     auto* self = static_cast<GtkScreens*>(data);
                     std::string code = gtk_editable_get_text(GTK_EDITABLE(e));
                     self->close(shell::kQRScreen);
                     if (auto* main = self->app_.mainPage()) main->receiveZBarReaderData(code);
                   }),
                   this);
  adw_window_set_content(ADW_WINDOW(w), column);
  order_.push_back(shell::kQRScreen);
  open_[shell::kQRScreen] = std::move(screen);
  gtk_window_present(GTK_WINDOW(w));
}

void GtkScreens::openMessageBox(const Value& params) {
  auto screen = std::make_unique<Screen>();
  GtkWidget* w = newWindow(kMessageBoxScreen, "消息箱", *screen);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* header = adw_header_bar_new();
  adw_header_bar_set_title_widget(ADW_HEADER_BAR(header), adw_window_title_new("消息箱", ""));
  gtk_box_append(GTK_BOX(column), header);
  GtkWidget* status = adw_status_page_new();
  adw_status_page_set_icon_name(ADW_STATUS_PAGE(status), "mail-unread-symbolic");
  auto number = [&](const char* key) {
    auto it = params.find(key);
    return it != params.end() && it->is_number_integer() ? it->get<long long>() : 0LL;
  };
  adw_status_page_set_title(ADW_STATUS_PAGE(status), fmt::format("{} 条未读消息", number("unread")).c_str());
  adw_status_page_set_description(ADW_STATUS_PAGE(status), fmt::format("{} 个消息分组", number("groups")).c_str());
  gtk_widget_set_vexpand(status, TRUE);
  gtk_box_append(GTK_BOX(column), status);
  adw_window_set_content(ADW_WINDOW(w), column);
  order_.push_back(kMessageBoxScreen);
  open_[kMessageBoxScreen] = std::move(screen);
  gtk_window_present(GTK_WINDOW(w));
}

}  // namespace norva
