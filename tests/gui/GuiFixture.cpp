/*
 * Finds the app's web-process children by reading each numeric /proc entry's stat line, keeping
 * those whose parent is the app and whose age reaches minAge.
 */
#include "GuiFixture.h"

#include <fstream>
#include <sstream>

namespace norva::test {

std::vector<pid_t> GuiApp::webProcesses(std::chrono::milliseconds minAge) const {
  std::vector<pid_t> out;
  double uptime = 0;
  {
    std::ifstream in("/proc/uptime");
    in >> uptime;
  }
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    std::string name = e.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // The command name is wrapped in parentheses and may itself hold spaces or ')', so the last
    // ')' is where it ends.
    auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string comm = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 2));
    std::string state, field;
    long ppid = 0;
    rest >> state >> ppid;
    // Field 22 of stat (the 20th after the command) is the start time in ticks.
    for (int i = 0; i < 17 && rest >> field; ++i) {
    }
    double started = 0;
    rest >> started;
    // Start time counts clock ticks since boot: an uptime of 100 s, 100 ticks per second and a
    // start of 9500 give an age of 5 s.
    double age = uptime - started / ticks;
    if (ppid == pid_ && comm.find("WebProces") != std::string::npos && age * 1000 >= minAge.count())
      out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

}  // namespace norva::test
