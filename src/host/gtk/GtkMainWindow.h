// GtkMainWindow: the app's window, phone-first (360×720, portrait) and usable
// at desktop sizes. It draws what the core decides: the main page's web view,
// the bottom menu bar (entries 101–105, the back button for foreign sites,
// hide-on-scroll) from the menu's view model, the network-error page with its
// two buttons, the activity indicator and the toast, and it holds the layer the
// screens are drawn on (GtkScreens). Taps are handed back as actions; the
// window decides nothing itself.
//
// Owned by the GTK app. Main thread only.
#pragma once

#include "platform/Paths.h"
#include "platform/Ui.h"
#include "shell/BottomMenu.h"

#include <functional>
#include <map>
#include <string>

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _GtkCssProvider GtkCssProvider;

namespace norva {

class GtkMainWindow final : public shell::BottomMenuObserver {
 public:
  struct Actions {
    std::function<void(int tag)> menuButton;  // a menu entry's button (101–105)
    std::function<void()> backButton;         // the foreign-site back button
    std::function<void()> errorBack;          // the error page's "返回"
    std::function<void()> errorRefresh;       // the error page's "刷新"
    std::function<bool()> closeRequested;     // true: the app handles the close
  };
  using Printer = std::function<void(const std::string&)>;

  GtkMainWindow(GtkApplication* app, const std::string& title, const Paths& paths, Actions actions, Printer print);
  ~GtkMainWindow() override;
  GtkMainWindow(const GtkMainWindow&) = delete;
  GtkMainWindow& operator=(const GtkMainWindow&) = delete;

  GtkWindow* window() const { return window_; }
  // What a screenshot shows: everything inside the window's frame.
  GtkWidget* content() const { return root_; }
  void setPage(GtkWidget* page);

  void menuChanged(const shell::BottomMenuState& state) override;
  // The visible height the core was last told (its menu positions use it).
  void setCoreViewHeight(double height) { coreViewHeight_ = height; }
  GtkWidget* menuButton(int tag) const;
  GtkWidget* backButton() const { return back_; }
  bool menuRevealed() const;

  void showErrorPage(const std::string& detail);
  void hideErrorPage();
  bool errorPageShown() const;
  GtkWidget* errorButton(bool refresh) const { return refresh ? errorRefresh_ : errorBack_; }

  void setActivity(bool visible);
  void showToast(const Toast& toast);
  bool toastShown() const;

  // The screens' layer, over the page and the menu and under the toast; the
  // last one added is on top.
  void addScreen(GtkWidget* screen);
  void removeScreen(GtkWidget* screen);
  // A network-error page as the window's own, for a screen's page: its two
  // buttons and the line for the failure's detail (hidden while empty).
  struct ErrorPage {
    GtkWidget* page = nullptr;
    GtkWidget* back = nullptr;
    GtkWidget* refresh = nullptr;
    GtkWidget* detail = nullptr;
  };
  ErrorPage newErrorPage() const;
  const Paths& paths() const { return paths_; }

  // For the C trampolines.
  const Actions& actions() const { return actions_; }

 private:
  GtkWidget* buildMenu();
  GtkWidget* buildErrorPage();
  std::string resource(const std::string& name) const;

  Paths paths_;
  Actions actions_;
  Printer print_;
  GtkWindow* window_ = nullptr;
  GtkWidget* root_ = nullptr;
  GtkWidget* pageOverlay_ = nullptr;
  GtkWidget* page_ = nullptr;
  GtkWidget* menuRevealer_ = nullptr;
  GtkWidget* logo_ = nullptr;
  GtkWidget* logoPicture_ = nullptr;
  std::map<int, GtkWidget*> buttons_;
  GtkWidget* back_ = nullptr;
  GtkWidget* errorPage_ = nullptr;
  GtkWidget* errorDetail_ = nullptr;
  GtkWidget* errorBack_ = nullptr;
  GtkWidget* errorRefresh_ = nullptr;
  GtkWidget* spinner_ = nullptr;
  GtkWidget* toastRevealer_ = nullptr;
  GtkWidget* toastMessage_ = nullptr;
  GtkWidget* toastDescription_ = nullptr;
  GtkWidget* screens_ = nullptr;
  int screenCount_ = 0;
  GtkCssProvider* css_ = nullptr;
  GtkCssProvider* menuCss_ = nullptr;
  unsigned toastTimer_ = 0;
  double coreViewHeight_ = 640;
  std::string lastMenuLine_;
  std::string currentHomeImage_;
};

}  // namespace norva
