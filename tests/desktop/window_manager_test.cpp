// The program as a desktop user runs it: on a real X server (Xvfb) under a
// window manager (openbox, icewm, fluxbox, jwm, i3), driven from outside with
// xdotool and wmctrl, as a user's mouse, keys and other programs reach it. A
// window manager decides what resizing, moving, maximising and closing do,
// which the offscreen platform of the other tests cannot show.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/texts.h"
#include "platform/encoding.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_server.h"
#include "tests/support/raw_server.h"

namespace {

using namespace std::chrono_literals;

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;
constexpr int kWidth = 392;
constexpr int kHeight = 293;

// Bounds of the waits for an event: generous, for a sanitizer build on a
// loaded machine; a wait that ends early because its event came costs nothing.
// Starting a window manager or the program there takes longest.
constexpr auto kBound = 30s;
constexpr auto kStartBound = 90s;

struct Geometry {
  int x = -1, y = -1, width = 0, height = 0;
  bool operator==(const Geometry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Geometry& g) {
  return out << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

// How a child process ended, from its status as waitpid gives it.
std::string Ending(int status) {
  if (WIFSIGNALED(status)) return std::string("was ended by signal ") + strsignal(WTERMSIG(status));
  return "ended with code " + std::to_string(WEXITSTATUS(status));
}

struct WindowManager {
  std::string name;
  std::string package;  // Debian's, which deps.sh installs
  std::vector<std::string> command;
  // Files that it reads from the home folder: path, content.
  std::vector<std::pair<std::string, std::string>> files = {};
  bool maximises = true;      // carries out the frame's maximise
  bool minimises = true;      // carries out a minimise
  bool placesItself = false;  // puts a new window where it likes, not where the program asked
};

void PrintTo(const WindowManager& manager, std::ostream* out) { *out << manager.name; }

const WindowManager kOpenbox{.name = "openbox", .package = "openbox", .command = {"openbox", "--sm-disable"}};
const WindowManager kIcewm{.name = "icewm", .package = "icewm", .command = {"icewm"}};
// Without a wallpaper: fluxbox's script that sets it shows a box of its own,
// which takes the focus, when its picture viewer is slow to start.
const WindowManager kFluxbox{.name = "fluxbox",
                             .package = "fluxbox",
                             .command = {"fluxbox"},
                             .files = {{".fluxbox/overlay", "background: none\n"}}};
// Never maximises a window whose size was fixed when it appeared.
const WindowManager kJwm{.name = "jwm", .package = "jwm", .command = {"jwm"}, .maximises = false};
// Its default configuration, through a file of the user's own: without one
// it starts its first-start wizard, which takes the keyboard. It floats a
// window of a fixed size, where it likes, and maximises and minimises none.
const WindowManager kI3{.name = "i3",
                        .package = "i3-wm",
                        .command = {"i3"},
                        .files = {{".config/i3/config", "include /etc/i3/config\n"}},
                        .maximises = false,
                        .minimises = false,
                        .placesItself = true};

// The test's own connection to the X server, which orders what it checks
// after the events that must come first, without a clock:
// - the window manager handles what reaches it in order, so once it answers
//   a request sent now (a move of a window of the test's own, which it
//   carries out), it has handled every event and request that reached it
//   before;
// - the program answers a ping (_NET_WM_PING) when it handles it, after
//   the events that reached it before.
class XClient {
 public:
  explicit XClient(const std::string& display) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection_)) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    root_ = screen->root;
    // The program's answers to pings come as structure events of the root
    // window, the move messages that programs send to the window manager
    // as substructure events.
    const uint32_t rootEvents = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &rootEvents);
    // A key that the test types never repeats, however late its release
    // comes on a loaded machine.
    const uint32_t repeatOff = XCB_AUTO_REPEAT_MODE_OFF;
    xcb_change_keyboard_control(connection_, XCB_KB_AUTO_REPEAT_MODE, &repeatOff);
    // Never mapped: the window manager only carries out its moves.
    marker_ = xcb_generate_id(connection_);
    const uint32_t markerEvents = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, marker_, root_, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &markerEvents);
    protocols_ = Atom("WM_PROTOCOLS");
    ping_ = Atom("_NET_WM_PING");
    moveResize_ = Atom("_NET_WM_MOVERESIZE");
    xcb_flush(connection_);
  }
  ~XClient() { xcb_disconnect(connection_); }
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  bool Connected() const { return !xcb_connection_has_error(connection_); }

  // Once true, the window manager has handled everything that reached it
  // before the call.
  bool WindowManagerRoundTrip() {
    // A move of a window of the root goes to the window manager as a
    // request, which it carries out for a window that it does not manage.
    const int x = markerX_ = markerX_ % 1000 + 1;
    const uint32_t value = static_cast<uint32_t>(x);
    xcb_configure_window(connection_, marker_, XCB_CONFIG_WINDOW_X, &value);
    xcb_flush(connection_);
    return WaitFor([&] { return markerAt_ == x; });
  }

  // Once true, the program of `window` has handled the events that reached
  // it before the call. Qt answers a ping while it takes the events in, and
  // hands them to the widgets after that batch: a second ping, sent once the
  // first is answered, comes in a later batch, unless the program was held
  // up in the middle of one. A check after this is then less strict, never
  // wrong: a check that needs the program's answer waits for it itself.
  bool ProgramRoundTrip(xcb_window_t window) { return Ping(window) && Ping(window); }

  // Once the window manager has had `count` move messages (_NET_WM_MOVERESIZE).
  bool WaitForMoveMessages(int count) {
    return WaitFor([&] { return moveMessages_ >= count; });
  }

  // The bytes of a text property of `window` as they stand; empty when
  // there is none.
  std::string Text(xcb_window_t window, const char* property) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, Atom(property), XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
        nullptr);
    std::string text;
    if (reply && reply->format == 8) {
      text.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                  static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    }
    std::free(reply);
    return text;
  }

 private:
  xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
  }

  void Send(xcb_window_t to, uint32_t mask, xcb_window_t window, xcb_atom_t type, std::vector<uint32_t> data) {
    xcb_client_message_event_t message;
    std::memset(&message, 0, sizeof message);
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    for (std::size_t i = 0; i < data.size() && i < 5; ++i) message.data.data32[i] = data[i];
    xcb_send_event(connection_, 0, to, mask, reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
  }

  bool Ping(xcb_window_t window) {
    const uint32_t id = ++pingsSent_;
    // No event mask: the event goes to the client that made the window.
    Send(window, XCB_EVENT_MASK_NO_EVENT, window, protocols_, {ping_, id, window});
    return WaitFor([&] { return pingAnswered_ >= id; });
  }

  void Take(xcb_generic_event_t* event) {
    switch (event->response_type & 0x7f) {
      case XCB_CONFIGURE_NOTIFY: {
        const auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(event);
        if (configure->window == marker_) markerAt_ = configure->x;
        break;
      }
      case XCB_CLIENT_MESSAGE: {
        const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
        if (message->type == moveResize_) ++moveMessages_;
        if (message->window == root_ && message->type == protocols_ && message->data.data32[0] == ping_ &&
            message->data.data32[1] > pingAnswered_) {
          pingAnswered_ = message->data.data32[1];
        }
        break;
      }
    }
    std::free(event);
  }

  void Drain() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) Take(event);
  }

  bool WaitFor(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + kBound;
    Drain();
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !Connected()) return false;
      pollfd entry{xcb_get_file_descriptor(connection_), POLLIN, 0};
      poll(&entry, 1, static_cast<int>(left.count()));
      Drain();
    }
    return true;
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  xcb_window_t marker_ = XCB_WINDOW_NONE;
  xcb_atom_t protocols_ = XCB_ATOM_NONE, ping_ = XCB_ATOM_NONE, moveResize_ = XCB_ATOM_NONE;
  int markerX_ = 0;
  int markerAt_ = 0;
  int moveMessages_ = 0;
  uint32_t pingsSent_ = 0;
  uint32_t pingAnswered_ = 0;
};

// An X server of its own with a window manager on it, and the program on
// that desktop.
class Desktop : public testing::Test {
 protected:
  void StartUnder(const WindowManager& manager) {
    if (Run("command -v " + manager.command.front()).empty()) {
      GTEST_SKIP() << manager.name << " is not installed (Debian: " << manager.package << ", which deps.sh installs)";
    }
    home_ = std::filesystem::temp_directory_path() / ("melquin-desktop-" + std::to_string(getpid()));
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_ / "Desktop");
    std::filesystem::create_directories(home_ / ".config");
    for (const auto& [path, content] : manager.files) {
      std::filesystem::create_directories((home_ / path).parent_path());
      std::ofstream(home_ / path) << content;
    }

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
    x_.emplace(display_);
    ASSERT_TRUE(x_->Connected()) << "no connection to " << display_;

    // On a busy machine a window manager has now and then ended before it
    // took the screen, without a word; a new start takes it then. How each
    // start ended goes into the failure message.
    const std::string& name = manager.name;
    std::string starts;
    bool managed = false;
    for (int start = 1; start <= 3; ++start) {
      ASSERT_TRUE(windowManager_.Start(manager.command, Environment())) << name << " is missing";
      std::string answer;
      std::optional<int> ended;
      managed = WaitFor(
          [&] {
            answer = Run("xprop -root _NET_SUPPORTING_WM_CHECK", true);
            if (answer.find("window id") != std::string::npos) return true;
            ended = windowManager_.WaitForExit(0ms);
            return ended.has_value();
          },
          kStartBound) &&
          !ended;
      if (managed) break;
      starts += "\n  start " + std::to_string(start) + ": " + name + " " + (ended ? Ending(*ended) : "still runs") +
                "; xprop said: " + answer.substr(0, answer.find('\n'));
      if (!ended || start == 3) break;
      std::fprintf(stderr, "%s %s before it took the screen %s; it starts again\n", name.c_str(),
                   Ending(*ended).c_str(), display_.c_str());
    }
    ASSERT_TRUE(managed) << name << " did not take the screen " << display_ << starts;

    ASSERT_TRUE(program_.Start({MELQUIN_PROGRAM}, Environment()));
    const auto shown = [&] {
      window_ = Run("xdotool search --onlyvisible --classname '^melquin$'");
      window_ = window_.substr(0, window_.find('\n'));
      return !window_.empty();
    };
    ASSERT_TRUE(WaitFor(shown, kStartBound)) << "the window did not show";
    ASSERT_TRUE(WaitFor([&] { return Place().width == kWidth; }));
    start_ = SettledPlace();
    if (manager.placesItself) {
      ASSERT_EQ(start_, (Geometry{start_.x, start_.y, kWidth, kHeight}));
    } else {
      ASSERT_EQ(start_, (Geometry{(kScreenWidth - kWidth) / 2, (kScreenHeight - kHeight) / 2, kWidth, kHeight}));
    }
  }

  void TearDown() override {
    program_.Stop();
    windowManager_.Stop();
    x_.reset();
    xserver_.Stop();
    if (!home_.empty()) std::filesystem::remove_all(home_);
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

  // Polls: each look starts a program, which on a loaded machine is not free.
  template <typename Predicate>
  static bool WaitFor(Predicate done, std::chrono::milliseconds bound = kBound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(100ms);
    }
    return true;
  }

  xcb_window_t WindowId() const { return static_cast<xcb_window_t>(std::stoul(window_)); }

  // Where the window stands on the screen, as the X server has it.
  Geometry Place() const {
    Geometry g;
    const std::string shell = Run("xdotool getwindowgeometry --shell " + window_);
    std::sscanf(shell.c_str(), "WINDOW=%*d X=%d Y=%d WIDTH=%d HEIGHT=%d", &g.x, &g.y, &g.width, &g.height);
    return g;
  }

  // Where the window stands once the window manager has dealt with what was
  // asked, the program with what the window manager did, and the window
  // manager with the program's answer.
  Geometry SettledPlace() {
    EXPECT_TRUE(x_->WindowManagerRoundTrip()) << "the window manager does not answer";
    if (!window_.empty()) {
      EXPECT_TRUE(x_->ProgramRoundTrip(WindowId())) << "the program does not answer";
      EXPECT_TRUE(x_->WindowManagerRoundTrip()) << "the window manager does not answer";
    }
    return Place();
  }

  // Waits for one of the places allowed, then checks that it holds once
  // the window manager and the program have both handled everything.
  void ExpectSettledAt(const std::vector<Geometry>& allowed, const std::string& after) {
    const auto isAllowed = [&](const Geometry& g) {
      for (const Geometry& a : allowed)
        if (g == a) return true;
      return false;
    };
    Geometry seen = SettledPlace();
    EXPECT_TRUE(WaitFor([&] { return isAllowed(seen = Place()); })) << after << ": " << seen;
    const Geometry settled = SettledPlace();
    EXPECT_EQ(settled, seen) << after << ": moved on";
    EXPECT_TRUE(isAllowed(settled)) << after << ": " << settled;
  }

  // The place that the window manager gives a maximised window: its work
  // area, the screen less the panels.
  Geometry WorkArea() const {
    Geometry g;
    std::sscanf(Run("xprop -root _NET_WORKAREA").c_str(), "_NET_WORKAREA(CARDINAL) = %d, %d, %d, %d", &g.x, &g.y,
                &g.width, &g.height);
    return g;
  }

  std::string Property(const std::string& name) const { return Run("xprop -id " + window_ + " " + name); }

  // The pointer to a spot of the window as it stood at the start.
  std::string To(int x, int y) const {
    return " mousemove " + std::to_string(start_.x + x) + " " + std::to_string(start_.y + y);
  }
  static constexpr int kBarX = 150, kBarY = 15;         // the title bar, off its buttons
  static constexpr int kAddressX = 200, kAddressY = 47;  // the address box
  static constexpr int kDownloadX = 216, kDownloadY = 88;  // the download button
  static constexpr int kLogX = 200, kLogY = 200;         // the log box

  // A left click on the title bar's button, counted from the window's right.
  void ClickTitleButton(int fromRight) {
    const Geometry g = Place();
    Run("xdotool mousemove " + std::to_string(g.x + g.width - fromRight) + " " + std::to_string(g.y + 15) +
        " click 1");
  }
  // A click at a spot of the window, then a wait until the window manager
  // has handled it and given the window the focus, where keys then go.
  void ClickForTheFocus(int x, int y) {
    Run("xdotool" + To(x, y) + " click 1");
    std::string focus;
    ASSERT_TRUE(WaitFor([&] { return (focus = Run("xdotool getwindowfocus -f")) == window_ + "\n"; }))
        << "the focus is on " << focus << " not on " << window_;
  }
  void ClickMaximise() { ClickTitleButton(45); }
  void ClickMinimise() { ClickTitleButton(75); }

  std::filesystem::path home_;
  std::string display_;
  std::string window_;
  Geometry start_;
  ChildProcess xserver_;
  ChildProcess windowManager_;
  ChildProcess program_;
  std::optional<XClient> x_;
};

class WindowManagerTest : public Desktop {
 protected:
  void SetUp() override { StartUnder(kOpenbox); }
};

TEST_F(WindowManagerTest, TheWindowCannotBeResizedByTheWindowManager) {
  // The window manager offers no resizing and no maximising of its own.
  const std::string actions = Property("_NET_WM_ALLOWED_ACTIONS");
  EXPECT_NE(actions.find("_NET_WM_ACTION_MOVE"), std::string::npos) << actions;
  EXPECT_NE(actions.find("_NET_WM_ACTION_CLOSE"), std::string::npos) << actions;
  EXPECT_NE(actions.find("_NET_WM_ACTION_MINIMIZE"), std::string::npos) << actions;
  EXPECT_EQ(actions.find("_NET_WM_ACTION_RESIZE"), std::string::npos) << actions;
  EXPECT_EQ(actions.find("_NET_WM_ACTION_MAXIMIZE"), std::string::npos) << actions;

  // The window manager's resize drag: Alt with the right button, from near
  // the bottom right corner towards the top left.
  const int x = kWidth - 20, y = kHeight - 20;
  Run("xdotool" + To(x, y) + " keydown alt mousedown 3 sleep 0.1" + To(x - 80, y - 60) + " sleep 0.1" +
      To(x - 160, y - 120) + " sleep 0.1 mouseup 3 keyup alt");
  ExpectSettledAt({start_}, "after the window manager's resize drag");
}

// A test run under each window manager that it is given, named after it.
class UnderEach : public Desktop, public testing::WithParamInterface<WindowManager> {
 protected:
  void SetUp() override { StartUnder(GetParam()); }
};

std::string ManagerName(const testing::TestParamInfo<WindowManager>& info) { return info.param.name; }

// Another program asks for another size, on its own or through the window
// manager. Some window managers let that through: the window then takes its
// size back, at its place.
class AnotherClient : public UnderEach {};

TEST_P(AnotherClient, CannotResizeTheWindow) {
  Run("xdotool windowsize " + window_ + " 232 173");
  ExpectSettledAt({start_}, "after a resize");
  Run("wmctrl -i -r " + window_ + " -e 0,-1,-1,500,400");
  ExpectSettledAt({start_}, "after a resize through the window manager");
}

// A drag on the title bar goes to the window manager, which moves the window
// so that the spot pressed stays under the pointer.
class TitleBarDrag : public UnderEach {};

TEST_P(TitleBarDrag, MovesTheWindowWithThePointer) {
  // The program hands the drag over with a _NET_WM_MOVERESIZE message to the
  // root window once the pointer moves with the button down; the window
  // manager moves the window from then on, each step as far as the pointer
  // went from the pressed spot. A busy machine may take the press late, so
  // each step waits for the one before.
  Run("xdotool" + To(kBarX, kBarY) + " mousedown 1" + To(kBarX + 4, kBarY + 2));
  ASSERT_TRUE(x_->WaitForMoveMessages(1)) << "the program did not hand the drag to the window manager";
  for (const auto& [dx, dy] : {std::pair{50, 25}, std::pair{100, 50}}) {
    Run("xdotool" + To(kBarX + dx, kBarY + dy));
    const Geometry moved{start_.x + dx, start_.y + dy, kWidth, kHeight};
    EXPECT_TRUE(WaitFor([&] { return Place() == moved; })) << Place() << " where " << moved << " was expected";
  }
  Run("xdotool mouseup 1" + To(kLogX, kLogY));
  EXPECT_EQ(SettledPlace(), (Geometry{start_.x + 100, start_.y + 50, kWidth, kHeight}));
}

// A drag whose button goes up after the program handed the move over but
// before the window manager took the pointer (here the window manager is
// held stopped meanwhile, as a loaded machine may hold it): the release
// still reaches the program, and the window manager's move must end there,
// not follow the pointer with no button held. icewm is not among these: it
// ignores the cancelling of a move (_NET_WM_MOVERESIZE_CANCEL).
class TitleBarDragReleasedEarly : public UnderEach {};

TEST_P(TitleBarDragReleasedEarly, LeavesNoMoveBehind) {
  // The window manager handles the press first: some take it to focus the
  // window and only then let the program have it.
  Run("xdotool" + To(kBarX, kBarY) + " mousedown 1");
  ASSERT_TRUE(x_->WindowManagerRoundTrip());
  ASSERT_TRUE(windowManager_.Pause(kBound)) << "the window manager did not stop";
  Run("xdotool" + To(kBarX + 20, kBarY + 10));
  EXPECT_TRUE(x_->WaitForMoveMessages(1)) << "the program did not hand the drag to the window manager";
  Run("xdotool mouseup 1");
  EXPECT_TRUE(x_->ProgramRoundTrip(WindowId()));
  windowManager_.Resume();
  const Geometry released = SettledPlace();
  Run("xdotool" + To(kLogX, kLogY) + To(kLogX + 60, kLogY + 40));
  EXPECT_EQ(SettledPlace(), released) << "the window follows the pointer with no button held";
}

// A press on the title bar whose release the program finds already waiting,
// because the click was quick or the program was busy: the window manager
// must not be left moving the window after the pointer with no button held.
// The user then moves to the download button and clicks it, which reaches
// the program (the loopback server sees the request) only after the click
// on the bar, and moves the pointer on.
enum class Gesture { kQuickClick, kClickWhileBusy, kDragWhileBusy };

struct ClickCase {
  WindowManager manager;
  Gesture gesture;
};

std::string Name(Gesture gesture) {
  static const char* const kNames[] = {"QuickClick", "ClickWhileBusy", "DragWhileBusy"};
  return kNames[static_cast<int>(gesture)];
}

void PrintTo(const ClickCase& c, std::ostream* out) { *out << c.manager.name << ", " << Name(c.gesture); }

class TitleBarClick : public Desktop, public testing::WithParamInterface<ClickCase> {
 protected:
  void SetUp() override { StartUnder(GetParam().manager); }
};

// Answers every request with a page that holds nothing to download; holds
// the first answer back until released, when asked to.
class PageServer {
 public:
  explicit PageServer(bool holdFirst)
      : held_(holdFirst), server_([this](const std::string&) {
          std::unique_lock lock(mutex_);
          released_.wait_for(lock, kBound, [this] { return !held_; });
          held_ = false;
          return RawServer::Reply{HttpAnswer("200 OK", "<html><body>nothing here</body></html>")};
        }) {}
  ~PageServer() { Release(); }  // before the server's thread is joined
  void Release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    released_.notify_all();
  }
  std::string Url() const { return server_.Url("/share/1"); }
  std::size_t Requests() const { return server_.Requests().size(); }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_;
  RawServer server_;
};

TEST_P(TitleBarClick, LeavesTheWindowWhereItStands) {
  const Gesture gesture = GetParam().gesture;
  const bool busy = gesture != Gesture::kQuickClick;
  PageServer pages(busy);
  ASSERT_NO_FATAL_FAILURE(ClickForTheFocus(kAddressX, kAddressY));
  Run("xdotool type '" + pages.Url() + "'");
  std::size_t requests = 0;
  if (busy) {
    // The program fetches the page on its UI thread, which waits for the
    // held answer: what the user does now waits for the program.
    Run("xdotool" + To(kDownloadX, kDownloadY) + " click 1");
    ASSERT_TRUE(WaitFor([&] { return pages.Requests() == 1; })) << "the program did not ask for the page";
    requests = 1;
  }
  switch (gesture) {
    case Gesture::kQuickClick:
    case Gesture::kClickWhileBusy:
      Run("xdotool" + To(kBarX, kBarY) + " click 1");
      break;
    case Gesture::kDragWhileBusy:
      Run("xdotool" + To(kBarX, kBarY) + " mousedown 1" + To(kBarX + 30, kBarY + 15) + To(kBarX + 50, kBarY + 25) +
          " mouseup 1");
      break;
  }
  Run("xdotool" + To(kDownloadX, kDownloadY) + " click 1");
  pages.Release();
  EXPECT_TRUE(WaitFor([&] { return pages.Requests() == requests + 1; }))
      << "the click on the download button did not reach the program";
  Run("xdotool" + To(kLogX, kLogY) + To(kLogX + 60, kLogY + 40));
  EXPECT_EQ(SettledPlace(), start_);
}

// The window manager's own full-screen and maximise commands, and their
// undoing, each more than once: a window manager's answer may differ from
// one time to the next. The window has no full-screen form; outside a
// maximise it keeps its layout size, fixed. So each command either grows it
// as its own maximise does or leaves it where it stood, where another
// client's resize changes nothing; undoing the command, and a minimise with
// a restore after it, give it its size and place back.
class WindowManagerCommand;

struct CommandCase {
  WindowManager manager;
  std::string name;
  std::function<void(WindowManagerCommand&)> on;
  std::function<void(WindowManagerCommand&)> off;
};

void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.manager.name << ", " << c.name; }

class WindowManagerCommand : public Desktop, public testing::WithParamInterface<CommandCase> {
 protected:
  void SetUp() override { StartUnder(GetParam().manager); }

 public:
  void Wmctrl(const std::string& change) { Run("wmctrl -i -r " + window_ + " -b " + change); }
  // Keys to the window manager, once the window has the focus.
  void Key(const std::string& keys) {
    ASSERT_NO_FATAL_FAILURE(ClickForTheFocus(kLogX, kLogY));
    Run("xdotool key " + keys);
  }
  // The frame's button maximises, restores and maximises again, each
  // waited for; where the window manager does not carry the maximise out,
  // the window stays where it stood.
  void OwnMaximiseTwice() {
    for (int press = 0; press < 3; ++press) {
      const bool grows = GetParam().manager.maximises && press % 2 == 0;
      ClickMaximise();
      ExpectSettledAt({grows ? WorkArea() : start_}, "after press " + std::to_string(press + 1));
    }
  }
  void ExpectGrownOrInPlace(const std::string& after) { ExpectSettledAt({WorkArea(), start_}, after); }
  void ExpectInPlace(const std::string& after) { ExpectSettledAt({start_}, after); }
};

TEST_P(WindowManagerCommand, GrowsTheWindowAsItsOwnMaximiseOrLeavesItFixedAndItsUndoGivesThePlaceBack) {
  for (int round = 1; round <= 2; ++round) {
    const std::string inRound = " in round " + std::to_string(round);
    GetParam().on(*this);
    ExpectGrownOrInPlace("after the command" + inRound);
    if (SettledPlace() == start_) {
      Run("xdotool windowsize " + window_ + " 700 500");
      ExpectInPlace("after a resize that followed the command" + inRound);
    }
    GetParam().off(*this);
    ExpectInPlace("after its undoing" + inRound);
  }
  if (!GetParam().manager.minimises) return;
  Run("xdotool windowminimize " + window_);
  ASSERT_TRUE(WaitFor([&] { return Property("WM_STATE").find("Iconic") != std::string::npos; }));
  Run("xdotool windowactivate " + window_);
  ASSERT_TRUE(WaitFor([&] { return Property("WM_STATE").find("Normal") != std::string::npos; }));
  ExpectInPlace("after a minimise and a restore");
}

std::vector<CommandCase> CommandCases() {
  const auto wmctrl = [](std::string change) { return [change](WindowManagerCommand& c) { c.Wmctrl(change); }; };
  const auto key = [](std::string keys) { return [keys](WindowManagerCommand& c) { c.Key(keys); }; };
  std::vector<CommandCase> cases;
  for (const WindowManager& manager : {kOpenbox, kIcewm, kFluxbox, kJwm, kI3}) {
    cases.push_back({manager, "FullScreen", wmctrl("add,fullscreen"), wmctrl("remove,fullscreen")});
    cases.push_back({manager, "Maximise", wmctrl("add,maximized_vert,maximized_horz"),
                     wmctrl("remove,maximized_vert,maximized_horz")});
    // The window manager takes the frame's maximise back.
    cases.push_back({manager, "OwnMaximiseRestoreMaximiseThenItsUnmaximise", &WindowManagerCommand::OwnMaximiseTwice,
                     wmctrl("remove,maximized_vert,maximized_horz")});
  }
  // The window managers' own keys for the same commands, each a toggle.
  cases.push_back({kIcewm, "FullScreenKey", key("alt+F11"), key("alt+F11")});
  cases.push_back({kIcewm, "MaximiseKey", key("alt+F10"), key("alt+F10")});
  cases.push_back({kFluxbox, "FullScreenKey", key("alt+F11"), key("alt+F11")});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Desktops, AnotherClient, testing::Values(kOpenbox, kIcewm, kFluxbox), ManagerName);

INSTANTIATE_TEST_SUITE_P(Desktops, TitleBarDragReleasedEarly, testing::Values(kOpenbox, kFluxbox), ManagerName);

INSTANTIATE_TEST_SUITE_P(Desktops, TitleBarDrag, testing::Values(kOpenbox, kIcewm, kFluxbox), ManagerName);

std::vector<ClickCase> ClickCases() {
  std::vector<ClickCase> cases;
  for (const WindowManager& manager : {kOpenbox, kIcewm, kFluxbox}) {
    for (Gesture gesture : {Gesture::kQuickClick, Gesture::kClickWhileBusy, Gesture::kDragWhileBusy}) {
      cases.push_back({manager, gesture});
    }
  }
  return cases;
}

std::string ClickCaseName(const testing::TestParamInfo<ClickCase>& info) {
  return info.param.manager.name + "_" + Name(info.param.gesture);
}

INSTANTIATE_TEST_SUITE_P(Desktops, TitleBarClick, testing::ValuesIn(ClickCases()), ClickCaseName);

INSTANTIATE_TEST_SUITE_P(Desktops, WindowManagerCommand, testing::ValuesIn(CommandCases()),
                         [](const testing::TestParamInfo<CommandCase>& info) {
                           return info.param.manager.name + "_" + info.param.name;
                         });

TEST_F(WindowManagerTest, TitleBarButtonsMaximiseRestoreAndMinimiseAndAltF4Closes) {
  ClickMaximise();
  EXPECT_TRUE(WaitFor([&] { return Place() == Geometry{0, 0, kScreenWidth, kScreenHeight}; })) << Place().width;
  EXPECT_NE(Property("_NET_WM_STATE").find("_NET_WM_STATE_MAXIMIZED_HORZ"), std::string::npos);

  ClickMaximise();  // now the restore button, at the maximised window's corner
  EXPECT_TRUE(WaitFor([&] { return Place() == start_; }));
  EXPECT_EQ(Property("_NET_WM_ALLOWED_ACTIONS").find("_NET_WM_ACTION_RESIZE"), std::string::npos)
      << "the size is fixed again";

  ClickMinimise();
  EXPECT_TRUE(WaitFor([&] { return Property("WM_STATE").find("Iconic") != std::string::npos; }));
  Run("xdotool windowactivate " + window_);
  EXPECT_TRUE(WaitFor([&] { return Property("WM_STATE").find("Normal") != std::string::npos; }));
  EXPECT_EQ(SettledPlace(), start_);

  // Alt+F4 is the window manager's close, which the program takes as the
  // frame's close button: a normal end.
  ASSERT_NO_FATAL_FAILURE(ClickForTheFocus(kLogX, kLogY));
  Run("xdotool key alt+F4");
  const std::optional<int> status = program_.WaitForExit(kBound);
  ASSERT_TRUE(status) << "the window did not close";
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

// The window's icon name, by which a task bar or a pager may name it, is its
// title, which follows a download.
TEST_F(WindowManagerTest, IconNameIsTheTitleFromTheStartThroughADownloadAndTheClassTheCaption) {
  std::string title, iconName;
  const auto iconNameIsTheTitle = [&](const std::function<bool(const std::string&)>& wanted) {
    return WaitFor([&] {
      title = x_->Text(WindowId(), "_NET_WM_NAME");
      iconName = x_->Text(WindowId(), "_NET_WM_ICON_NAME");
      return wanted(title) && iconName == title;
    });
  };
  EXPECT_TRUE(iconNameIsTheTitle([](const std::string& shown) { return shown == "Melquin"; }))
      << "title " << title << ", icon name " << iconName;
  // A task bar that groups windows by their class names them by it: the
  // caption, not the program file's name.
  EXPECT_EQ(Property("WM_CLASS"), "WM_CLASS(STRING) = \"melquin\", \"Melquin\"\n");

  LoopbackServer media(e2e::RandomBytes(300000, 1));
  LoopbackServer page(e2e::SharePage("Song", media.Url("/a.mp3"), media.Url("/a.mp4")));
  // The first answer comes whole; the other ranges wait, and the title
  // shows the progress meanwhile.
  media.HoldAnswers(1);
  ASSERT_NO_FATAL_FAILURE(ClickForTheFocus(kAddressX, kAddressY));
  Run("xdotool type '" + page.Url("/share/1") + "'");
  Run("xdotool" + To(kDownloadX, kDownloadY) + " click 1");
  const std::string started = GbkToUtf8(texts::kTitleStarted);
  EXPECT_TRUE(iconNameIsTheTitle([&](const std::string& shown) {
    return shown.starts_with(started) && shown.ends_with(texts::kPercentSuffix);
  })) << "title " << title << ", icon name " << iconName;
  media.ReleaseAnswers();
  const std::string done = GbkToUtf8(texts::kTitleDone);
  EXPECT_TRUE(iconNameIsTheTitle([&](const std::string& shown) { return shown == done; }))
      << "title " << title << ", icon name " << iconName;
}

}  // namespace
