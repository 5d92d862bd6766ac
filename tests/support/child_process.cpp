/*
 * Runs a helper program for tests through posix_spawnp and controls it with signals. Start merges
 * the given environment over the inherited one and sends the child's standard output to a file.
 * pid_ then holds the child; -1 means there is none, and every other method then does nothing.
 * WaitForExit, Stop and Kill reap the child and reset pid_, while Pause and Resume only suspend
 * and continue it.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <string_view>
#include <thread>

extern char** environ;

namespace {

// Keeps the name with its '=' so that PATH does not match PATHEXT; an entry without '=' gives the
// empty view, since npos + 1 wraps to 0.
std::string_view NameOf(std::string_view entry) { return entry.substr(0, entry.find('=') + 1); }

// The pointers borrow the strings' buffers, which must outlive the spawn; the trailing null ends
// the list as exec expects.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

bool ChildProcess::Start(std::vector<std::string> argv, const std::vector<std::string>& environment,
                         const Options& options) {
  std::vector<std::string> env(environment);
  // Given entries come first; an inherited entry is dropped when the caller gave the same name.
  for (char** variable = environ; *variable; ++variable) {
    const std::string_view entry(*variable);
    // The child meets the display the test gives it, not the platform of
    // the test process.
    bool replaced = NameOf(entry) == "QT_QPA_PLATFORM=";
    for (const std::string& own : environment) replaced = replaced || NameOf(entry) == NameOf(own);
    if (!replaced) env.emplace_back(entry);
  }
  std::vector<char*> args = Pointers(argv);
  std::vector<char*> envp = Pointers(env);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // File actions run in order, so stderr is duplicated from the already redirected stdout.
  if (options.errorsToOutput) posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  if (options.fd >= 0) posix_spawn_file_actions_adddup2(&actions, options.fd, options.childFd);
  const bool started = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (!started) pid_ = -1;
  return started;
}

std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (pid_ > 0) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      return status;
    }
    // A waitpid error or the deadline ends the wait with pid_ unchanged; on exit the raw status is
    // returned for the W* macros.
    if (done < 0 || std::chrono::steady_clock::now() > end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

void ChildProcess::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  kill(pid_, SIGCONT);  // a paused process ends only once it goes on
  if (!WaitForExit(std::chrono::seconds(3))) Kill();
}

bool ChildProcess::Pause(std::chrono::milliseconds bound) {
  if (pid_ <= 0 || kill(pid_, SIGSTOP) != 0) return false;
  // The third field of /proc/PID/stat is the state: T once stopped.
  const std::string stat = "/proc/" + std::to_string(pid_) + "/stat";
  const auto end = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < end) {
    std::ifstream in(stat);
    std::string line;
    std::getline(in, line);
    // The command name in parentheses may hold spaces or ')', so the state is read two characters
    // after the last ')'.
    const std::size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

void ChildProcess::Resume() {
  if (pid_ > 0) kill(pid_, SIGCONT);
}

void ChildProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  // The blocking waitpid reaps the killed child so it leaves no zombie.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}
