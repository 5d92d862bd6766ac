// The tool's start: the global state is whole before the window exists, and
// its release is registered before the window opens.
#include "app/globals.h"
#include "app/ui/layout.h"
#include "platform/runtime.h"

int ProgramStart() {
  RuntimeInit();
  InitGlobals();
  AddExitRoutine(ReleaseGlobals);
  LoadWindow(kMainWindow);
  RunMessageLoop();
  return 0;
}
