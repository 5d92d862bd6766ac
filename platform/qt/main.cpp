// The platform's start-up: the application object first, then the program's
// start routine on the main thread, then the run time's exit, whose result
// is the exit code.
#include <curl/curl.h>

#include <QApplication>

#include "platform/qt/kit_access.h"
#include "platform/runtime.h"

int main(int argc, char** argv) {
  // libcurl's global set-up is not thread-safe: do it before any thread starts.
  curl_global_init(CURL_GLOBAL_ALL);
  QApplication application(argc, argv);
  return RuntimeExit(ProgramStart());
}
