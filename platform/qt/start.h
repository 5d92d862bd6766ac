// The platform's start-up and end of the process, shared by the program's
// entry point and the scripted drivers that tests and benchmarks run as
// child processes, so that both take the same road.
#pragma once

#include <functional>

// Sets libcurl up before any thread starts, creates the application object,
// runs `beforeStart` (when given) once that object exists, then the
// program's start routine and the run time's exit. Returns the exit code.
int RunProgram(int argc, char** argv, const std::function<void()>& beforeStart = {});

// Ends the process with `code` once the output is flushed.
[[noreturn]] void EndProcess(int code);
