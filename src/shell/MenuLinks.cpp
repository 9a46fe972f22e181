/*
 * Maps the five menu entries between tags and names by position in one name table, and rewrites
 * links for sub-page buttons.
 */
#include "shell/MenuLinks.h"

#include "shell/BottomMenu.h"

namespace norva::shell {
namespace {

constexpr const char* kMenuNames[] = {"Home", "Basket", "Delivery", "MyPage", "talk"};

}  // namespace

int menuTagFromName(const std::string& name) {
  for (int i = 0; i < 5; ++i)
    if (name.find(kMenuNames[i]) != std::string::npos) return kTagHome + i;
  return kTagHome;
}

std::optional<std::string> menuNameFromTag(int tag) {
  if (tag < kTagHome || tag > kTagTalk) return std::nullopt;
  return kMenuNames[tag - kTagHome];
}

std::string menuUrlForType(int menuBtnType, const std::string& url) {
  if (menuBtnType != kMenuTypeSub) return url;
  std::string out = url;
  // Resumes just past the inserted "_sub_" (five bytes), so the text it wrote is not searched
  // again.
  for (size_t at = 0; (at = out.find("_main_", at)) != std::string::npos; at += 5) out.replace(at, 6, "_sub_");
  return out;
}

}  // namespace norva::shell
