#include "platform/qt/start.h"

#include <curl/curl.h>

#include <QApplication>
#include <QSemaphore>
#include <QThreadPool>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/address_space.h"
#include "platform/allocation.h"
#include "platform/qt/kit_access.h"
#include "platform/runtime.h"

namespace {

// Qt's painting hands large fills and scalings to the global thread pool and
// waits for them, and the pool drops the work of a thread that it cannot
// start. So all of the pool's threads start here and stay to the end: no
// paint asks for a thread later, when the memory for one may have run out.
void StartThePaintingThreads() {
  QThreadPool* pool = QThreadPool::globalInstance();
  pool->setExpiryTimeout(-1);
  // One a core, as Qt has it, but no more than four: a window this small
  // gains nothing from more, and each kept thread keeps its stack.
  const int threads = std::min(pool->maxThreadCount(), 4);
  pool->setMaxThreadCount(threads);
  // Each job holds its thread until all have one, so that each takes a new
  // thread. Static: the jobs still touch them after the last one is taken.
  static QSemaphore arrived, go;
  for (int i = 0; i < threads; ++i) {
    pool->start([] {
      arrived.release();
      go.acquire();
    });
  }
  arrived.acquire(threads);
  go.release(threads);
}

}  // namespace

int RunProgram(int argc, char** argv, const std::function<void()>& beforeStart) {
  // Before any thread starts: what the threads reserve, and the watch over a
  // fatal stop, which must not need anything that may have run out.
  SpareAddressSpace();
  StartFatalStopWatch();
  StopOnUncaughtBadAlloc();
  // libcurl's global set-up is not thread-safe: do it before any thread starts.
  curl_global_init(CURL_GLOBAL_ALL);
  QApplication application(argc, argv);
  ArmFatalStop();
  StartThePaintingThreads();
  if (beforeStart) beforeStart();
  const int code = RuntimeExit(ProgramStart());
  DisarmFatalStopBox();
  return code;
}

void EndProcess(int code) {
  // A download task closed at exit may still be finishing on its own thread,
  // and the run time does not wait for it: end the process without running
  // the static destructors that thread may still be using.
  std::fflush(nullptr);
  // A fatal stop that could show no box still ends the process as a failure.
  std::_Exit(BeginNormalEnd() ? code : -1);
}
