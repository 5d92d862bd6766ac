#include "platform/qt/start.h"

#include <curl/curl.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "platform/qt/kit_access.h"
#include "platform/runtime.h"

int RunProgram(int argc, char** argv, const std::function<void()>& beforeStart) {
  // libcurl's global set-up is not thread-safe: do it before any thread starts.
  curl_global_init(CURL_GLOBAL_ALL);
  QApplication application(argc, argv);
  if (beforeStart) beforeStart();
  return RuntimeExit(ProgramStart());
}

void EndProcess(int code) {
  // A download task closed at exit may still be finishing on its own thread,
  // and the run time does not wait for it: end the process without running
  // the static destructors that thread may still be using.
  std::fflush(nullptr);
  // A fatal stop that could show no box still ends the process as a failure.
  std::_Exit(BeginNormalEnd() ? code : -1);
}
