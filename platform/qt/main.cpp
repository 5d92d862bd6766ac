// The platform's start-up: the application object first, then the program's
// start routine on the main thread, then the run time's exit, whose result
// is the exit code.
#include <curl/curl.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "platform/qt/kit_access.h"
#include "platform/runtime.h"

int main(int argc, char** argv) {
  // libcurl's global set-up is not thread-safe: do it before any thread starts.
  curl_global_init(CURL_GLOBAL_ALL);
  int code = 0;
  {
    QApplication application(argc, argv);
    code = RuntimeExit(ProgramStart());
  }
  // A download task closed at exit may still be finishing on its own thread,
  // and the run time does not wait for it: end the process without running
  // the static destructors that thread may still be using.
  std::fflush(nullptr);
  std::_Exit(code);
}
