// PageContext: what the main page and the talk page work with — the platform,
// the shared state, the stored settings, the page engine, where screens are
// drawn, the app's menu-link services and the push client. Handed to the pages
// by the app delegate, whose parts all outlive them.
#pragma once

#include "platform/Env.h"
#include "platform/WebViewProvider.h"
#include "shell/CommonData.h"
#include "shell/IntroViewController.h"
#include "shell/MenuLinks.h"
#include "shell/Screen.h"
#include "shell/ShellState.h"

namespace norva::pms {
class PMS;
}

namespace norva::shell {

struct PageContext {
  Env& env;
  ShellState& state;
  CommonData& data;
  WebViewFactory& webViews;
  ScreenHost& screens;
  ShellServices& services;
  pms::PMS* pms = nullptr;  // none when the push client could not start
  // How the intro's count waits between steps; real time when empty.
  IntroViewController::Pacer introPacer;
};

}  // namespace norva::shell
