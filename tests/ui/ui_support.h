// Helpers for driving the real main window in tests.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <chrono>
#include <thread>
#include <tuple>
#include <vector>

#include "app/ui/layout.h"
#include "platform/qt/kit_access.h"
#include "platform/runtime.h"

// Delivers what is queued, deferred deletions included.
inline void PumpEvents() {
  // processEvents leaves deleteLater requests undelivered, so the second call runs them; without
  // it a closed window's widgets would still exist when the next check runs.
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The predicate is tested before each round of events, so a condition that already holds returns
// at once; each round runs events for up to 10 ms, and the result is false only once the limit has
// passed with the predicate still false.
template <typename Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

inline void LeftClick(QWidget* widget, Qt::KeyboardModifiers modifiers = {}) {
  // In a void helper a failed ASSERT returns from the helper alone, so the calling test goes on
  // after recording the failure.
  ASSERT_NE(widget, nullptr);
  QTest::mouseClick(widget, Qt::LeftButton, modifiers, widget->rect().center());
}

// All three helpers address the main window; Write always passes -1 as the argument after the
// property index.
inline Text ReadText(uint32_t control, int index = kPropContent) {
  return ReadTextProperty(kMainWindow, control, index);
}
inline int32_t ReadInt(uint32_t control, int index = kPropContent) {
  return ReadIntProperty(kMainWindow, control, index);
}
inline void Write(uint32_t control, int index, const PropertyValue& value) {
  WriteProperty(kMainWindow, control, index, -1, value);
}

// One record per handler call; the radio fields are -1 when the window was not loaded as the
// handler ran. The defaulted == lets EXPECT_EQ compare whole vectors, and PrintTo prints the unit
// in hex on failure.
struct RaisedEvent {
  uint32_t unit;
  int32_t songSelected;  // the radios as the handler finds them
  int32_t videoSelected;
  bool operator==(const RaisedEvent&) const = default;
};

inline void PrintTo(const RaisedEvent& event, std::ostream* out) {
  *out << std::hex << "{0x" << event.unit << std::dec << ", song " << event.songSelected << ", video "
       << event.videoSelected << "}";
}

// The main window loaded for each test, every event that reaches a handler
// recorded, and the window closed again at the end.
class MainWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    // The observer is set before LoadWindow so that the events raised while loading are recorded
    // too.
    SetKitEventObserver([this](uint32_t window, uint32_t unit, int event) {
      EXPECT_EQ(window, kMainWindow);
      EXPECT_EQ(event, 0);
      const bool loaded = IsWindowLoaded(kMainWindow);
      events.push_back({unit, loaded ? ReadInt(kSongRadio, kPropSelected) : -1,
                        loaded ? ReadInt(kVideoRadio, kPropSelected) : -1});
      windowShownAtEvent.push_back(KitWindowWidget(kMainWindow) && KitWindowWidget(kMainWindow)->isVisible());
    });
    LoadWindow(kMainWindow);
    window = KitWindowWidget(kMainWindow);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // Loading events move to createdEvents, so each test's events hold only what it caused;
    // windowShownAtEvent is not cleared, so its first entry belongs to the first loading event.
    createdEvents = events;
    events.clear();
  }
  void TearDown() override {
    // The observer goes first so that the close below records nothing; a test that already closed
    // the window leaves no widget to close.
    SetKitEventObserver(nullptr);
    if (QWidget* open = KitWindowWidget(kMainWindow)) open->close();
    PumpEvents();
  }
  QWidget* Control(uint32_t id) { return KitControlWidget(kMainWindow, id); }

  QWidget* window = nullptr;
  std::vector<RaisedEvent> events;
  std::vector<RaisedEvent> createdEvents;
  std::vector<bool> windowShownAtEvent;
};
