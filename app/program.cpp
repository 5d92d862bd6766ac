#include "platform/runtime.h"

int ProgramStart() { return 0; }
