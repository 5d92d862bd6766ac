// The program as a desktop user runs it: on a real X server (Xvfb) under a
// window manager (openbox), driven from outside with xdotool, as a user's
// mouse, keys and other programs reach it. A window manager decides what
// resizing, moving, maximising and closing do, which the offscreen platform
// of the other tests cannot show.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"

namespace {

using namespace std::chrono_literals;

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;
constexpr int kWidth = 392;
constexpr int kHeight = 293;

struct Geometry {
  int x = -1, y = -1, width = 0, height = 0;
  bool operator==(const Geometry&) const = default;
};

// How a child process ended, from its status as waitpid gives it.
std::string Ending(int status) {
  if (WIFSIGNALED(status)) return std::string("was ended by signal ") + strsignal(WTERMSIG(status));
  return "ended with code " + std::to_string(WEXITSTATUS(status));
}

std::ostream& operator<<(std::ostream& out, const Geometry& g) {
  return out << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

// An X server of its own with openbox on it, and the program on that desktop.
class WindowManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() / ("melquin-desktop-" + std::to_string(getpid()));
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_ / "Desktop");
    std::filesystem::create_directories(home_ / ".config");

    // Xvfb picks a free display itself and writes its number to the pipe.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    ASSERT_TRUE(xserver_.Start({"Xvfb", "-displayfd", "3", "-screen", "0",
                                std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24",
                                "-nolisten", "tcp"},
                               {}, {.fd = pipeFds[1], .childFd = 3}))
        << "Xvfb (Debian: xvfb) is missing";
    close(pipeFds[1]);
    std::string number;
    char c = 0;
    while (read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
    close(pipeFds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    display_ = ":" + number;

    // On a busy machine openbox has now and then ended before it took the
    // screen, without a word; a new start takes it then. How each start
    // ended goes into the failure message.
    std::string starts;
    bool managed = false;
    for (int start = 1; start <= 3; ++start) {
      ASSERT_TRUE(windowManager_.Start({"openbox", "--sm-disable"}, Environment())) << "openbox is missing";
      std::string answer;
      std::optional<int> ended;
      managed = WaitFor(
          [&] {
            answer = Run("xprop -root _NET_SUPPORTING_WM_CHECK", true);
            if (answer.find("window id") != std::string::npos) return true;
            ended = windowManager_.WaitForExit(0ms);
            return ended.has_value();
          },
          30s) &&
          !ended;
      if (managed) break;
      starts += "\n  start " + std::to_string(start) + ": openbox " + (ended ? Ending(*ended) : "still runs") +
                "; xprop said: " + answer.substr(0, answer.find('\n'));
      if (!ended || start == 3) break;
      std::fprintf(stderr, "openbox %s before it took the screen %s; it starts again\n", Ending(*ended).c_str(),
                   display_.c_str());
    }
    ASSERT_TRUE(managed) << "openbox did not take the screen " << display_ << starts;

    ASSERT_TRUE(program_.Start({MELQUIN_PROGRAM}, Environment()));
    ASSERT_TRUE(WaitFor([&] {
      window_ = Run("xdotool search --onlyvisible --classname '^melquin$'");
      window_ = window_.substr(0, window_.find('\n'));
      return !window_.empty();
    }))
        << "the window did not show";
    ASSERT_TRUE(WaitFor([&] { return Place().width == kWidth; }));
  }

  void TearDown() override {
    program_.Stop();
    windowManager_.Stop();
    xserver_.Stop();
    std::filesystem::remove_all(home_);
  }

  std::vector<std::string> Environment() const {
    return {"DISPLAY=" + display_, "HOME=" + home_.string(), "XDG_CONFIG_HOME=" + (home_ / ".config").string()};
  }

  // Runs a shell command on this desktop; its standard output, and its
  // standard error when asked for.
  std::string Run(const std::string& command, bool errorsToo = false) const {
    const std::string line = "DISPLAY=" + display_ + " " + command + (errorsToo ? " 2>&1" : " 2>/dev/null");
    std::string out;
    if (FILE* pipe = popen(line.c_str(), "r")) {
      char buffer[512];
      std::size_t n = 0;
      while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
      pclose(pipe);
    }
    return out;
  }

  template <typename Predicate>
  static bool WaitFor(Predicate done, std::chrono::milliseconds bound = 10s) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  // Where the window stands on the screen, as the X server has it.
  Geometry Place() const {
    Geometry g;
    const std::string shell = Run("xdotool getwindowgeometry --shell " + window_);
    std::sscanf(shell.c_str(), "WINDOW=%*d X=%d Y=%d WIDTH=%d HEIGHT=%d", &g.x, &g.y, &g.width, &g.height);
    return g;
  }

  // Lets the X server and the window manager deal with what was asked, then
  // tells where the window stands.
  Geometry SettledPlace() const {
    std::this_thread::sleep_for(500ms);
    return Place();
  }

  std::string Property(const std::string& name) const { return Run("xprop -id " + window_ + " " + name); }

  // A left click on the title bar's button, counted from the window's right.
  void ClickTitleButton(int fromRight) {
    const Geometry g = Place();
    Run("xdotool mousemove " + std::to_string(g.x + g.width - fromRight) + " " + std::to_string(g.y + 15) +
        " click 1");
  }
  void ClickMaximise() { ClickTitleButton(45); }
  void ClickMinimise() { ClickTitleButton(75); }

  std::filesystem::path home_;
  std::string display_;
  std::string window_;
  ChildProcess xserver_;
  ChildProcess windowManager_;
  ChildProcess program_;
};

TEST_F(WindowManagerTest, TheWindowCannotBeResizedByTheWindowManagerOrAnotherClient) {
  const Geometry start = Place();
  EXPECT_EQ(start, (Geometry{(kScreenWidth - kWidth) / 2, (kScreenHeight - kHeight) / 2, kWidth, kHeight}));

  // The window manager offers no resizing and no maximising of its own.
  const std::string actions = Property("_NET_WM_ALLOWED_ACTIONS");
  EXPECT_NE(actions.find("_NET_WM_ACTION_MOVE"), std::string::npos) << actions;
  EXPECT_NE(actions.find("_NET_WM_ACTION_CLOSE"), std::string::npos) << actions;
  EXPECT_NE(actions.find("_NET_WM_ACTION_MINIMIZE"), std::string::npos) << actions;
  EXPECT_EQ(actions.find("_NET_WM_ACTION_RESIZE"), std::string::npos) << actions;
  EXPECT_EQ(actions.find("_NET_WM_ACTION_MAXIMIZE"), std::string::npos) << actions;

  // Another program asks for another size.
  Run("xdotool windowsize " + window_ + " 232 173");
  EXPECT_EQ(SettledPlace(), start);

  // The window manager's resize drag: Alt with the right button, from near
  // the bottom right corner towards the top left.
  const int x = start.x + kWidth - 20, y = start.y + kHeight - 20;
  Run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " keydown alt mousedown 3 sleep 0.1" +
      " mousemove " + std::to_string(x - 80) + " " + std::to_string(y - 60) + " sleep 0.1" +
      " mousemove " + std::to_string(x - 160) + " " + std::to_string(y - 120) + " sleep 0.1 mouseup 3 keyup alt");
  EXPECT_EQ(SettledPlace(), start);
}

// A drag on the title bar goes to the window manager, which moves the window.
TEST_F(WindowManagerTest, DraggingTheTitleBarMovesTheWindow) {
  // The program hands the drag over with a _NET_WM_MOVERESIZE message to the
  // root window, which names where the pointer stood when the program took
  // the press; the window manager moves the window by the pointer's way from
  // there. A busy machine may take the press late, so the pointer moves only
  // once the message has gone out, and each step waits for the window.
  const std::string messages = (home_ / "root-messages").string();
  ChildProcess watcher;
  ASSERT_TRUE(watcher.Start({"xev", "-root", "-event", "substructure"}, Environment(), {.output = messages}));
  const auto seen = [&](const std::string& message) {
    std::ifstream in(messages);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    return text.find(message) != std::string::npos;
  };
  // The watcher listens once a message of the test's own reaches it.
  ASSERT_TRUE(WaitFor([&] {
    Run("xdotool set_desktop 0");
    return seen("_NET_CURRENT_DESKTOP");
  })) << "xev (Debian: x11-utils) does not watch the root window";

  const Geometry start = Place();
  const int x = start.x + 150, y = start.y + 15;
  const auto pointerTo = [&](int dx, int dy) {
    Run("xdotool mousemove " + std::to_string(x + dx) + " " + std::to_string(y + dy));
  };
  pointerTo(0, 0);
  Run("xdotool mousedown 1");
  ASSERT_TRUE(WaitFor([&] { return seen("_NET_WM_MOVERESIZE"); })) << "the program did not hand the drag to the window manager";
  pointerTo(50, 25);
  EXPECT_TRUE(WaitFor([&] { return Place() == Geometry{start.x + 50, start.y + 25, kWidth, kHeight}; })) << Place();
  pointerTo(100, 50);
  EXPECT_TRUE(WaitFor([&] { return Place() == Geometry{start.x + 100, start.y + 50, kWidth, kHeight}; })) << Place();
  Run("xdotool mouseup 1");
  EXPECT_EQ(SettledPlace(), (Geometry{start.x + 100, start.y + 50, kWidth, kHeight}));
}

TEST_F(WindowManagerTest, TitleBarButtonsMaximiseRestoreAndMinimiseAndAltF4Closes) {
  const Geometry start = Place();
  ClickMaximise();
  EXPECT_TRUE(WaitFor([&] { return Place() == Geometry{0, 0, kScreenWidth, kScreenHeight}; })) << Place().width;
  EXPECT_NE(Property("_NET_WM_STATE").find("_NET_WM_STATE_MAXIMIZED_HORZ"), std::string::npos);

  ClickMaximise();  // now the restore button, at the maximised window's corner
  EXPECT_TRUE(WaitFor([&] { return Place() == start; }));
  EXPECT_EQ(Property("_NET_WM_ALLOWED_ACTIONS").find("_NET_WM_ACTION_RESIZE"), std::string::npos)
      << "the size is fixed again";

  ClickMinimise();
  EXPECT_TRUE(WaitFor([&] { return Property("WM_STATE").find("Iconic") != std::string::npos; }));
  Run("xdotool windowactivate " + window_);
  EXPECT_TRUE(WaitFor([&] { return Property("WM_STATE").find("Normal") != std::string::npos; }));
  EXPECT_EQ(SettledPlace(), start);

  // Alt+F4 is the window manager's close, which the program takes as the
  // frame's close button: a normal end.
  Run("xdotool mousemove " + std::to_string(start.x + 200) + " " + std::to_string(start.y + 200) +
      " click 1 key alt+F4");
  const std::optional<int> status = program_.WaitForExit(10s);
  ASSERT_TRUE(status) << "the window did not close";
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

}  // namespace
