// The main of every test program: an offscreen Qt application when there is
// no display (gtest_discover_tests runs the programs at build time too),
// libcurl set up before any thread starts, a fatal stop that can show its box
// as soon as the application is whole, as the program's own start-up has it,
// and a fatal stop that no test expects closing its box at once, so that the program fails there and then
// rather than wait offscreen for a click until ctest gives up on it.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <cstdlib>

#include "platform/qt/kit_access.h"

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  curl_global_init(CURL_GLOBAL_ALL);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  ArmFatalStop();
  SetFatalErrorBoxHook([](QMessageBox& box) { QTimer::singleShot(0, &box, &QMessageBox::accept); });
  const int result = RUN_ALL_TESTS();
  curl_global_cleanup();
  return result;
}
