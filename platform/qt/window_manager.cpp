#include "platform/qt/window_manager.h"

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <memory>
#include <utility>

namespace kit {
namespace {

template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
ReplyPtr<Reply> Owned(Reply* reply) {
  return ReplyPtr<Reply>(reply, &std::free);
}

// Qt's own connection to the X server; nullptr on another platform.
xcb_connection_t* Connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

xcb_window_t Root(xcb_connection_t* connection) {
  return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  auto reply = Owned(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The window that the window manager names on the root window as its own,
// when it still exists (a window manager that ended leaves the name behind).
bool WindowManagerRuns(xcb_connection_t* connection, xcb_window_t root) {
  const xcb_atom_t check = Atom(connection, "_NET_SUPPORTING_WM_CHECK");
  const auto named = [&](xcb_window_t on) -> xcb_window_t {
    auto reply = Owned(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, on, check, XCB_ATOM_WINDOW, 0, 1), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return XCB_WINDOW_NONE;
    return *static_cast<xcb_window_t*>(xcb_get_property_value(reply.get()));
  };
  const xcb_window_t child = named(root);
  return child != XCB_WINDOW_NONE && named(child) == child;
}

// Whether the list of atoms that `window` holds in `property` names any of
// `wanted`.
bool ListsAnyOf(xcb_connection_t* connection, xcb_window_t window, const char* property,
                std::initializer_list<xcb_atom_t> wanted) {
  auto reply = Owned(xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, Atom(connection, property), XCB_ATOM_ATOM, 0, 4096),
      nullptr));
  if (!reply || reply->format != 32) return false;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
  const int count = xcb_get_property_value_length(reply.get()) / 4;
  return std::any_of(atoms, atoms + count, [&](xcb_atom_t atom) {
    return std::find(wanted.begin(), wanted.end(), atom) != wanted.end();
  });
}

// Whether the window manager lists the move message among what it supports.
bool MovesWindows(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t moveResize) {
  return WindowManagerRuns(connection, root) && ListsAnyOf(connection, root, "_NET_SUPPORTED", {moveResize});
}

// _NET_WM_MOVERESIZE's actions.
constexpr uint32_t kMove = 8;
constexpr uint32_t kCancel = 11;

void SendMoveResize(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t moveResize, QWindow* window, QPoint at,
                    uint32_t action) {
  xcb_client_message_event_t message;
  std::memset(&message, 0, sizeof message);
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = static_cast<xcb_window_t>(window->winId());
  message.type = moveResize;
  message.data.data32[0] = static_cast<uint32_t>(at.x());
  message.data.data32[1] = static_cast<uint32_t>(at.y());
  message.data.data32[2] = action;
  message.data.data32[3] = action == kMove ? XCB_BUTTON_INDEX_1 : 0;
  message.data.data32[4] = 1;  // sent by an application
  xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(connection);
}

// Sees the events of Qt's connection before Qt does.
class Watch : public QAbstractNativeEventFilter {
 public:
  explicit Watch(xcb_connection_t* connection)
      : connection_(connection), state_(Atom(connection, "_NET_WM_STATE")) {}

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    // Qt's reader thread has taken the event from libxcb, which makes it
    // under the connection's lock, and has handed it over through a queue
    // of Qt's own that ThreadSanitizer does not see. Taking that lock here
    // (a flush does) shows it that the event was made before it is read.
    xcb_flush(connection_);
    auto* event = static_cast<xcb_generic_event_t*>(message);
    switch (event->response_type & 0x7f) {
      case XCB_PROPERTY_NOTIFY: {
        // Some window managers (fluxbox) delete _NET_WM_STATE when they take
        // its last state away. Qt takes a deletion as no news and keeps the
        // state it read last, so it would take the same state set again as
        // no change, and the window would never learn of it. Told that the
        // property has a new value, Qt reads it: none.
        auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
        if (notify->atom == state_ && notify->state == XCB_PROPERTY_DELETE) notify->state = XCB_PROPERTY_NEW_VALUE;
        return false;
      }
      case XCB_CONFIGURE_NOTIFY: {
        const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
        if (marker_ == XCB_WINDOW_NONE || configure->window != marker_) return false;
        // The window manager has carried out the marker's move asked for
        // with the last waiting call, and everything asked before it.
        while (!waiting_.empty()) {
          auto [x, then] = std::move(waiting_.front());
          waiting_.pop_front();
          QMetaObject::invokeMethod(qApp, std::move(then), Qt::QueuedConnection);
          if (x == configure->x) break;
        }
        return true;
      }
      default:
        return false;
    }
  }

  // Calls `then` once the window manager has handled everything that
  // reached it before. It handles what reaches it in order, and a move of a
  // window of the root that it does not manage (one never shown) reaches it
  // as a request, which it carries out. Where no window manager runs, the X
  // server carries the move out itself.
  void AfterWindowManager(std::function<void()> then) {
    const xcb_window_t root = Root(connection_);
    if (marker_ == XCB_WINDOW_NONE) {
      marker_ = xcb_generate_id(connection_);
      const uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
      xcb_create_window(connection_, XCB_COPY_FROM_PARENT, marker_, root, 0, 0, 1, 1, 0,
                        XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    }
    // A place other than the last one, so that each move is a change.
    markerX_ = markerX_ % 30000 + 1;
    const uint32_t x = static_cast<uint32_t>(markerX_);
    waiting_.emplace_back(markerX_, std::move(then));
    xcb_configure_window(connection_, marker_, XCB_CONFIG_WINDOW_X, &x);
    xcb_flush(connection_);
  }

 private:
  xcb_connection_t* connection_;
  xcb_atom_t state_;
  xcb_window_t marker_ = XCB_WINDOW_NONE;
  int markerX_ = 0;
  std::deque<std::pair<int, std::function<void()>>> waiting_;
};

Watch* installedWatch = nullptr;

// Taken out while the application still has its event dispatcher.
void RemoveWatch() {
  delete installedWatch;
  installedWatch = nullptr;
}

// The watch of Qt's connection, installed on first use; nullptr on another
// platform.
Watch* TheWatch() {
  xcb_connection_t* connection = Connection();
  if (!connection) return nullptr;
  if (!installedWatch) {
    installedWatch = new Watch(connection);
    qApp->installNativeEventFilter(installedWatch);
    qAddPostRoutine(&RemoveWatch);
  }
  return installedWatch;
}

}  // namespace

MoveHandOver HandOverMove(QWindow* window, QPoint pressedAt) {
  xcb_connection_t* connection = Connection();
  if (!connection) return window->startSystemMove() ? MoveHandOver::kHandedOver : MoveHandOver::kNotOffered;
  const xcb_window_t root = Root(connection);
  const xcb_atom_t moveResize = Atom(connection, "_NET_WM_MOVERESIZE");
  if (!MovesWindows(connection, root, moveResize)) return MoveHandOver::kNotOffered;
  // Qt's idea of the button lags behind while events wait for a busy UI
  // thread; a move begun after the release would follow the pointer with no
  // button held. The X server knows.
  auto pointer = Owned(xcb_query_pointer_reply(
      connection, xcb_query_pointer(connection, static_cast<xcb_window_t>(window->winId())), nullptr));
  if (!pointer || !(pointer->mask & XCB_BUTTON_MASK_1)) return MoveHandOver::kButtonUp;
  // The window manager grabs the pointer, which the press gave to this
  // program. It moves the window by the pointer's way from the place named
  // here: the press's, so that the spot pressed stays under the pointer.
  xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
  SendMoveResize(connection, root, moveResize, window, (QPointF(pressedAt) * window->devicePixelRatio()).toPoint(),
                 kMove);
  return MoveHandOver::kHandedOver;
}

void CancelMove(QWindow* window) {
  xcb_connection_t* connection = Connection();
  if (!connection) return;
  SendMoveResize(connection, Root(connection), Atom(connection, "_NET_WM_MOVERESIZE"), window, QPoint(), kCancel);
}

bool GrownByWindowManager(QWidget* window) {
  xcb_connection_t* connection = Connection();
  if (!connection || !window->windowHandle()) return false;
  return ListsAnyOf(connection, static_cast<xcb_window_t>(window->winId()), "_NET_WM_STATE",
                    {Atom(connection, "_NET_WM_STATE_FULLSCREEN"), Atom(connection, "_NET_WM_STATE_MAXIMIZED_VERT"),
                     Atom(connection, "_NET_WM_STATE_MAXIMIZED_HORZ")});
}

void RequestSize(QWidget* window, QSize size) {
  xcb_connection_t* connection = Connection();
  if (!connection || !window->windowHandle()) {
    window->resize(size);
    return;
  }
  const QSize native = size * window->devicePixelRatio();
  const uint32_t values[] = {static_cast<uint32_t>(native.width()), static_cast<uint32_t>(native.height())};
  xcb_configure_window(connection, static_cast<xcb_window_t>(window->winId()),
                       XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
  xcb_flush(connection);
}

void FollowWindowManagerState() { TheWatch(); }

void WhenMaximiseRefused(QWidget* window, std::function<void()> refused) {
  Watch* watch = TheWatch();
  if (!watch || !window->windowHandle()) return;
  watch->AfterWindowManager([window = QPointer<QWidget>(window), refused = std::move(refused)] {
    if (window && !GrownByWindowManager(window)) refused();
  });
}

}  // namespace kit
