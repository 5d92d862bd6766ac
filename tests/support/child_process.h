// A program that a test runs as a child process: started with posix_spawn
// (the test processes have threads, which fork would not carry over), given
// this process's environment with the entries the test sets in place of
// their namesakes, and ended when the test lets go of it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

class ChildProcess {
 public:
  struct Options {
    std::string output = "/dev/null";  // where its standard output goes
    bool errorsToOutput = false;       // its standard error too, else the test's own
    int fd = -1;                       // a descriptor of the test's to hand over...
    int childFd = -1;                  // ...as this one of the child's
  };

  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Ends the process (SIGTERM, then SIGKILL) when it still runs.
  ~ChildProcess() { Stop(); }

  // argv[0] is looked for on PATH. `environment` holds "NAME=value" entries;
  // QT_QPA_PLATFORM is passed on only when it is among them.
  bool Start(std::vector<std::string> argv, const std::vector<std::string>& environment, const Options& options);
  bool Start(std::vector<std::string> argv, const std::vector<std::string>& environment) {
    return Start(std::move(argv), environment, Options());
  }
  // The status, as waitpid gives it, once the process has ended within `bound`.
  std::optional<int> WaitForExit(std::chrono::milliseconds bound);
  void Stop();
  void Kill();
  // Stops the process where it is (SIGSTOP), and waits until it has stopped;
  // false when it did not within `bound`. Resume lets it go on (SIGCONT).
  bool Pause(std::chrono::milliseconds bound);
  void Resume();

 private:
  pid_t pid_ = -1;
};
