// The Qt side of the run time, for the start-up code and for tests that
// drive the real widgets.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/runtime.h"

class QMessageBox;
class QWidget;

// The top-level widget of a loaded window; nullptr when it is not loaded.
QWidget* KitWindowWidget(uint32_t window);
// The widget of one control of a loaded window; nullptr when the window is
// not loaded or has no such control.
QWidget* KitControlWidget(uint32_t window, uint32_t control);

enum class TitleBarButton { Minimise, Maximise, Close };
// One of the three buttons that the frame control of a loaded window draws.
QWidget* KitTitleBarButton(uint32_t window, TitleBarButton which);
// The frame control's title bar, which moves the window when dragged.
QWidget* KitTitleBar(uint32_t window);

// Called on the UI thread each time the kit raises an event to the handler
// bound to it (a click, the created event), right before the handler runs.
// `unit` is the control's identifier, or the window's for a window event.
void SetKitEventObserver(std::function<void(uint32_t window, uint32_t unit, int event)> observer);

// Called on the writing thread, with the store held, each time a property
// write changes a control's stored value; `stored` is the value as the
// control keeps it (the bar's position limited). A test or a driver uses it
// to see every title and log that a download's events write, however the
// widgets' mirror merges them. Nothing in the program sets it.
void SetPropertyWriteObserver(
    std::function<void(uint32_t window, uint32_t control, int index, const PropertyValue& stored)> observer);

// Called with the fatal error's box right before it is shown; a test uses it
// to look at the box and close it. Nothing in the program sets it. Returns
// the hook that it replaces.
using FatalErrorBoxHook = std::function<void(QMessageBox&)>;
FatalErrorBoxHook SetFatalErrorBoxHook(FatalErrorBoxHook hook);
// Starts the thread that watches over a fatal stop, once, before anything
// can fail: from a stop's claim on it ends the process should the UI thread
// stand still (see SetFatalStopWaitForUiThread). When no thread can be had,
// that is the fatal stop itself.
void StartFatalStopWatch();
// Once the application object is whole, on the UI thread: from here on a
// fatal stop shows its box, and another thread's stop can wake the UI thread
// to show it. Before, a stop writes its text and ends the process.
void ArmFatalStop();
// Before the application object is taken apart: a fatal stop no longer
// shows a box.
void DisarmFatalStopBox();
// How long a fatal stop waits for the UI thread: for it to take the box of a
// stop on another thread, and for it to move again should it stand still
// while it shows the box or releases the windows. Past that the process ends
// without waiting further (10 s unless a test says otherwise).
void SetFatalStopWaitForUiThread(std::chrono::milliseconds wait);
// Whether a fatal stop has begun on any thread.
bool FatalStopUnderWay();
// On the UI thread: shows the box of another thread's fatal stop that waits
// for it, and ends the process. Returns when none waits (at once, or once a
// stop that has just begun has handed over its text and was not this one's).
void ServePendingFatalStop();
// For the end of the process: true when no fatal stop has begun, and none
// can begin any more; false when one has, once its text is out.
bool BeginNormalEnd();

// The run time's exit after the message loop: releases the windows (no
// control can be read or written from then on), calls the exit routines
// once each in the order of registration and empties their list. Returns
// `code`, the process's exit code.
int RuntimeExit(int code);
