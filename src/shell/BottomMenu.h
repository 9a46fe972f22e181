// The bottom menu bar as a view model: what the bar shows and where it sits.
// The controllers decide it; hosts draw it (the GUI host as widgets, the headless
// host as a "menu" line).
#pragma once

#include <array>
#include <optional>
#include <string>

namespace norva::shell {

struct Rgb {
  int r = 0, g = 0, b = 0;
  double a = 1.0;
  bool operator==(const Rgb&) const = default;
};

inline constexpr Rgb kLogoOtherPage{233, 235, 239};
inline constexpr Rgb kLogoAlert{218, 41, 28};
inline constexpr Rgb kAreaColor{239, 241, 243};

// Tags of the five entries.
inline constexpr int kTagHome = 101;
inline constexpr int kTagBasket = 102;
inline constexpr int kTagDelivery = 103;
inline constexpr int kTagMyPage = 104;
inline constexpr int kTagTalk = 105;

inline constexpr char kHomeImage[] = "app_1.png";
inline constexpr char kHomeImageOff[] = "app_1_off.png";

// Button types: the home page, another shop page, a goods-detail page.
inline constexpr int kMenuTypeHome = 0;
inline constexpr int kMenuTypeSub = 1;
inline constexpr int kMenuTypeGoods = 2;

struct BottomMenuState {
  static constexpr double kMenuHeight = 49;
  static constexpr double kStatusBarHeight = 20;

  bool hidden = false;          // the bar's hidden state
  double y = 0;                 // the bar's top; below the view when slid away
  bool backButtonVisible = false;
  std::array<int, 5> menuBtnType{};  // Home, Basket, Delivery, MyPage, talk
  std::string homeImage = kHomeImage;
  Rgb logoColor = kLogoAlert;
  Rgb areaColor = kAreaColor;
  double frameHeight = 0;       // the page area's height
  bool statusBarShown = true;
};

// Sends the menu's rendering hints to the host after each change.
class BottomMenuObserver {
 public:
  virtual ~BottomMenuObserver() = default;
  virtual void menuChanged(const BottomMenuState& state) = 0;
};

// Receiver of the menu-link document's arrival and of link requests.
class BottomMenuDelegate {
 public:
  virtual ~BottomMenuDelegate() = default;
  virtual void loadMenuBar() = 0;
  virtual void gotoWebLink(const std::optional<std::string>& url) = 0;
};

}  // namespace norva::shell
