// The sanitizers' settings, built into every program of a sanitizer build:
// the tool, the test programs, and any of them that a test starts as a child
// (a death test, a driver), whatever environment it is given. A report ends
// the process with a failing exit code, so that ctest fails the test. The
// *_OPTIONS variables of the environment may still add to or override these.
#ifndef MELQUIN_SANITIZER_DIR
#error "MELQUIN_SANITIZER_DIR names the folder of the suppression files"
#endif

#define MELQUIN_SANITIZER_HOOK extern "C" __attribute__((visibility("default"), used)) const char*

#if defined(MELQUIN_SANITIZE_ADDRESS)

// Errors stop the program (the build adds -fno-sanitize-recover=all); leaks
// are looked for at exit.
MELQUIN_SANITIZER_HOOK __asan_default_options() {
  return "halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:"
         "strict_init_order=1:strict_string_checks=1:detect_invalid_pointer_pairs=0:"
         "suppressions=" MELQUIN_SANITIZER_DIR "/asan.supp";
}
MELQUIN_SANITIZER_HOOK __lsan_default_options() { return "suppressions=" MELQUIN_SANITIZER_DIR "/lsan.supp"; }
MELQUIN_SANITIZER_HOOK __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1:report_error_type=1"; }

#elif defined(MELQUIN_SANITIZE_THREAD)

// The first report stops the program with exit code 66.
MELQUIN_SANITIZER_HOOK __tsan_default_options() {
  return "halt_on_error=1:exitcode=66:second_deadlock_stack=1:history_size=4:"
         "suppressions=" MELQUIN_SANITIZER_DIR "/tsan.supp";
}

#endif
