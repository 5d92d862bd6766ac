// The platform's start-up: the application object first, then the program's
// start routine on the main thread, then the run time's exit, whose result
// is the exit code.
#include "platform/qt/start.h"

int main(int argc, char** argv) { EndProcess(RunProgram(argc, argv)); }
