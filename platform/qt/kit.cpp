#include "platform/qt/kit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QWindow>

#include "platform/encoding.h"
#include "platform/qt/property_store.h"
#include "platform/qt/window_manager.h"
#include "platform/runtime_texts.h"

// Outside any namespace, as Qt's resource macro asks.
static void InitCompiledResources() { Q_INIT_RESOURCE(melquin); }

namespace kit {
namespace {

QString FromGbk(std::string_view gbk) { return QString::fromUtf8(GbkToUtf8(gbk)); }

QString TextOf(const PropertyValue& value) {
  if (const Text* text = std::get_if<Text>(&value)) return FromGbk(View(*text));
  return QString::number(std::get<int32_t>(value));
}

int32_t NumberOf(const PropertyValue& value) {
  const int32_t* number = std::get_if<int32_t>(&value);
  return number ? *number : 0;
}

const QColor kInk(255, 255, 255);
const QColor kBoxInk(0x1b, 0x23, 0x50);

// ---- buttons and radios: a click is a left press and release over the control

class ClickView : public QAbstractButton, public PropertyView {
 public:
  ClickView(KitWindow* window, const UnitLayout& unit, QWidget* parent) : QAbstractButton(parent) {
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus);  // only the mouse clicks a kit control
    setFont(Font(unit.font));
    connect(this, &QAbstractButton::clicked, window, [window, &unit] { window->Clicked(unit); });
  }
  void Show(int index, const PropertyValue& value) override {
    if (index == 8 && TextOf(value) != text()) setText(TextOf(value));  // setText repaints
  }
};

class ButtonView : public ClickView {
 public:
  using ClickView::ClickView;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    QColor top(0xff, 0x8a, 0x66), bottom(0xc2, 0x44, 0x8f);
    if (isDown()) {
      top = top.darker(118);
      bottom = bottom.darker(118);
    } else if (underMouse()) {
      top = top.lighter(112);
      bottom = bottom.lighter(112);
    }
    QLinearGradient fill(box.topLeft(), box.bottomLeft());
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    painter.setPen(QPen(QColor(255, 255, 255, 120), 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(box, 5, 5);
    painter.setPen(kInk);
    painter.drawText(rect().translated(isDown() ? 1 : 0, isDown() ? 1 : 0), Qt::AlignCenter, text());
  }
};

class RadioView : public ClickView {
 public:
  using ClickView::ClickView;
  void Show(int index, const PropertyValue& value) override {
    if (index == 10 && (NumberOf(value) == 1) != selected_) {
      selected_ = NumberOf(value) == 1;
      update();
    }
    ClickView::Show(index, value);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The indicator on the left, the caption after it.
    const QRectF ring(2.5, height() / 2.0 - 6, 12, 12);
    painter.setPen(QPen(underMouse() ? QColor(0xff, 0xd1, 0x66) : kInk, 1.5));
    painter.setBrush(QColor(0, 0, 0, isDown() ? 110 : 60));
    painter.drawEllipse(ring);
    if (selected_) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor(0xff, 0x8a, 0x66));
      painter.drawEllipse(ring.adjusted(3, 3, -3, -3));
    }
    painter.setPen(kInk);
    painter.drawText(rect().adjusted(18, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
  }

 private:
  bool selected_ = false;
};

// ---- edit boxes ----------------------------------------------------------------

class LineEditView : public QLineEdit, public PropertyView {
 public:
  LineEditView(KitWindow* window, const UnitLayout& unit, QWidget* parent) : QLineEdit(parent) {
    setFont(Font(unit.font));
    setReadOnly(unit.readOnly);
    setFrame(false);
    setStyleSheet("QLineEdit { background: rgba(255,255,255,230); color: #1b2350; padding: 0 4px;"
                  " border: 1px solid rgba(255,255,255,160); border-radius: 3px;"
                  " selection-background-color: #c2448f; }");
    // What the user types is the box's content at once, for any thread's reads.
    connect(this, &QLineEdit::textChanged, this, [this, window, &unit](const QString& typed) {
      if (showing_) return;
      shown_ = Utf8ToGbk(typed.toStdString());
      StoreUserEdit(window->Id(), unit.id, 8, Text(shown_));
    });
  }
  void Show(int index, const PropertyValue& value) override {
    if (index != 8) return;
    const std::string gbk(View(std::get<Text>(value)));
    if (gbk == shown_) return;
    shown_ = gbk;
    showing_ = true;
    setText(FromGbk(gbk));
    showing_ = false;
  }

 private:
  std::string shown_;
  bool showing_ = false;
};

class LogView : public QPlainTextEdit, public PropertyView {
 public:
  LogView(const UnitLayout& unit, QWidget* parent) : QPlainTextEdit(parent) {
    setFont(Font(unit.font));
    setReadOnly(unit.readOnly);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(unit.verticalScrollBar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setStyleSheet("QPlainTextEdit { background: rgba(255,255,255,215); color: #1b2350;"
                  " border: 1px solid rgba(255,255,255,160); selection-background-color: #c2448f; }");
  }
  void Show(int index, const PropertyValue& value) override {
    if (index != 8) return;
    const std::string gbk(View(std::get<Text>(value)));
    if (gbk == shown_) return;
    shown_ = gbk;
    QString shown = FromGbk(gbk);
    shown.replace("\r\n", "\n").replace('\r', '\n');
    setPlainText(shown);
    // The newest line is the one worth seeing.
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  }

 private:
  std::string shown_;
};

// ---- label, progress bar, picture -------------------------------------------------

class LabelView : public QWidget, public PropertyView {
 public:
  LabelView(const UnitLayout& unit, QWidget* parent) : QWidget(parent) {
    setFont(Font(unit.font));
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  void Show(int index, const PropertyValue& value) override {
    if (index == 8 && TextOf(value) != text_) {
      text_ = TextOf(value);
      update();
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const int flags = Qt::AlignLeft | Qt::AlignVCenter;
    painter.setPen(QColor(0, 0, 0, 130));
    painter.drawText(rect().translated(1, 1), flags, text_);
    painter.setPen(kInk);
    painter.drawText(rect(), flags, text_);
  }

 private:
  QString text_;
};

class ProgressView : public QWidget, public PropertyView {
 public:
  explicit ProgressView(QWidget* parent) : QWidget(parent) {}
  void Show(int index, const PropertyValue& value) override {
    if (index == 8 && NumberOf(value) != position_) {
      position_ = NumberOf(value);
      update();  // the only repaint, and only for a real change
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(0.5, 2.5, -0.5, -2.5);
    painter.setPen(QPen(QColor(255, 255, 255, 90), 1));
    painter.setBrush(QColor(0, 0, 0, 110));
    painter.drawRoundedRect(track, 5, 5);
    if (position_ <= 0) return;
    QRectF done = track.adjusted(1.5, 1.5, -1.5, -1.5);
    done.setWidth(done.width() * position_ / 100.0);
    QLinearGradient fill(track.topLeft(), track.topRight());
    fill.setColorAt(0, QColor(0xff, 0xd1, 0x66));
    fill.setColorAt(0.5, QColor(0xff, 0x7a, 0x59));
    fill.setColorAt(1, QColor(0xc2, 0x44, 0x8f));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(done, 4, 4);
  }

 private:
  int32_t position_ = 0;
};

class PictureView : public QWidget, public PropertyView {
 public:
  PictureView(const UnitLayout& unit, QWidget* parent)
      : QWidget(parent), path_(unit.picture ? unit.picture : ""), mode_(unit.value) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (mode_ != 1) picture_ = QPixmap(path_);
  }
  void Show(int, const PropertyValue&) override {}

 protected:
  // Scaled once for the box's size rather than at every paint, and by the
  // reader: the JPEG decoder scales by itself, on this thread. Qt's smooth
  // scaling of a picture this large hands its work to the global thread
  // pool and waits for it, which never comes back when the pool cannot
  // start a thread (a process near its address-space limit).
  void resizeEvent(QResizeEvent*) override {
    if (mode_ != 1) return;
    QImageReader reader(path_);
    reader.setScaledSize(size());
    picture_ = QPixmap::fromImage(reader.read());
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (mode_ == 1 || mode_ == 0) {
      painter.drawPixmap(0, 0, picture_);
    } else {
      painter.drawPixmap((width() - picture_.width()) / 2, (height() - picture_.height()) / 2, picture_);
    }
  }

 private:
  const QString path_;
  QPixmap picture_;
  int32_t mode_;
};

// ---- the frame: title bar with icon, title and three image buttons ----------------

constexpr int kTitleBarHeight = 30;

class TitleBar : public QWidget {
 public:
  TitleBar(const UnitLayout& unit, QWidget* parent)
      : QWidget(parent), icon_(QIcon(unit.picture ? unit.picture : "").pixmap(16, 16)) {
    setObjectName("titleBar");
    setFont(Font(unit.font));
  }
  void SetTitle(const QString& title) {
    if (title == title_) return;
    title_ = title;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QLinearGradient band(0, 0, 0, height());
    band.setColorAt(0, QColor(8, 10, 28, 120));
    band.setColorAt(1, QColor(8, 10, 28, 40));
    painter.fillRect(rect(), band);
    painter.drawPixmap(8, (height() - 16) / 2, icon_);
    painter.setPen(kInk);
    painter.drawText(rect().adjusted(30, 0, -96, 0), Qt::AlignLeft | Qt::AlignVCenter, title_);
  }
  // A drag on the bar moves the window: through the window manager when it
  // offers that, by hand otherwise. The move is handed over only once the
  // pointer moves with the button down: a click alone never starts one.
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton || window()->isMaximized()) return;
    drag_ = Drag::kPressed;
    pressedAt_ = event->globalPosition().toPoint();
    grab_ = pressedAt_ - window()->frameGeometry().topLeft();
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (drag_ == Drag::kPressed) {
      switch (HandOverMove(window()->windowHandle(), pressedAt_)) {
        case MoveHandOver::kHandedOver:
          drag_ = Drag::kHandedOver;
          break;
        case MoveHandOver::kButtonUp:  // its release is on the way
          drag_ = Drag::kNone;
          break;
        case MoveHandOver::kNotOffered:
          drag_ = Drag::kByHand;
          break;
      }
    }
    if (drag_ == Drag::kByHand) window()->move(event->globalPosition().toPoint() - grab_);
  }
  void mouseReleaseEvent(QMouseEvent*) override {
    // A release that still reaches the bar came before the window manager
    // took the pointer, which it would otherwise move with no button held.
    if (drag_ == Drag::kHandedOver) CancelMove(window()->windowHandle());
    drag_ = Drag::kNone;
  }

 private:
  enum class Drag { kNone, kPressed, kHandedOver, kByHand };

  QPixmap icon_;
  QString title_;
  Drag drag_ = Drag::kNone;
  QPoint pressedAt_;
  QPoint grab_;  // from the window's corner to the pressed spot
};

class TitleButton : public QAbstractButton {
 public:
  TitleButton(const QString& skin, const QString& name, QWidget* parent) : QAbstractButton(parent) {
    setObjectName(name);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(30, 30);
    for (int state = 0; state < 4; ++state) {
      static const char* const kStates[] = {"normal", "hover", "pressed", "disabled"};
      images_[state] = QPixmap(skin + name + "_" + kStates[state] + ".png");
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const int state = !isEnabled() ? 3 : isDown() ? 2 : underMouse() ? 1 : 0;
    QPainter(this).drawPixmap(0, 0, images_[state]);
  }

 private:
  QPixmap images_[4];
};

}  // namespace

class FrameView : public QWidget, public PropertyView {
 public:
  FrameView(const UnitLayout& unit, QWidget* parent) : QWidget(parent) {
    titleBar_ = new TitleBar(unit, this);
    const QString skin = unit.skin ? unit.skin : "";
    minimise_ = new TitleButton(skin, "minimise", this);
    maximise_ = new TitleButton(skin, "maximise", this);
    close_ = new TitleButton(skin, "close", this);
    connect(minimise_, &QAbstractButton::clicked, this, [this] { window()->showMinimized(); });
    connect(maximise_, &QAbstractButton::clicked, this,
            [this] { static_cast<KitWindow*>(window())->ToggleMaximised(); });
    connect(close_, &QAbstractButton::clicked, this, [this] { window()->close(); });
  }
  void Show(int index, const PropertyValue& value) override {
    if (index != 33) return;
    titleBar_->SetTitle(TextOf(value));
    // The task bar shows the frame's title, so a download's progress shows there too.
    if (window()->windowTitle() != TextOf(value)) window()->setWindowTitle(TextOf(value));
  }
  // The title bar and its buttons lie over the frame's own children.
  void RaiseChrome() {
    titleBar_->raise();
    for (QWidget* button : {minimise_, maximise_, close_}) button->raise();
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    titleBar_->setGeometry(0, 0, width(), kTitleBarHeight);
    close_->move(width() - 30, 0);
    maximise_->move(width() - 60, 0);
    minimise_->move(width() - 90, 0);
  }
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(0x1b, 0x23, 0x50)); }

 private:
  TitleBar* titleBar_;
  QAbstractButton* minimise_;
  QAbstractButton* maximise_;
  QAbstractButton* close_;
};

void Init() {
  static bool done = false;
  if (done) return;
  done = true;
  InitCompiledResources();
  // The layout's faces do not exist here; their look-alikes do, and naming
  // the Simplified Chinese face keeps the Simplified glyph forms in any locale.
  QFont::insertSubstitution(FromGbk(runtime_texts::kDefaultFontFace), "Noto Serif CJK SC");
}

QFont Font(const FontSpec& wanted) {
  QFont font(FromGbk(wanted.face ? wanted.face : runtime_texts::kDefaultFontFace));
  font.setPixelSize(wanted.face && wanted.pixelSize > 0 ? wanted.pixelSize : 12);
  return font;
}

std::function<void(uint32_t, uint32_t, int)>& EventObserver() {
  static std::function<void(uint32_t, uint32_t, int)> observer;
  return observer;
}

void Raise(uint32_t window, uint32_t unit, void (*handler)()) {
  if (EventObserver()) EventObserver()(window, unit, 0);
  handler();
}

std::map<uint32_t, QPointer<KitWindow>>& Windows() {
  static std::map<uint32_t, QPointer<KitWindow>> windows;
  return windows;
}

KitWindow* LoadedWindow(uint32_t id) {
  auto found = Windows().find(id);
  if (found == Windows().end() || !found->second || !IsWindowLoaded(id)) return nullptr;
  return found->second;
}

namespace {

QWidget* CreateView(KitWindow* window, const UnitLayout& unit, QWidget* parent) {
  switch (unit.kind) {
    case UnitKind::Frame:
      return new FrameView(unit, parent);
    case UnitKind::Button:
      return new ButtonView(window, unit, parent);
    case UnitKind::RadioButton:
      return new RadioView(window, unit, parent);
    case UnitKind::EditBox:
      if (unit.multiLine) return new LogView(unit, parent);
      return new LineEditView(window, unit, parent);
    case UnitKind::Label:
      return new LabelView(unit, parent);
    case UnitKind::ProgressBar:
      return new ProgressView(parent);
    case UnitKind::Picture:
      return new PictureView(unit, parent);
  }
  return nullptr;
}

}  // namespace

KitWindow::KitWindow(const WindowLayout& layout)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      layout_(layout) {
  setAttribute(Qt::WA_DeleteOnClose);
  FollowWindowManagerState();
  setWindowTitle(FromGbk(layout.caption ? layout.caption : ""));
  if (layout.icon) setWindowIcon(QIcon(layout.icon));
  KeepLayoutSize();
  if (layout.centred) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    move(screen.x() + (screen.width() - layout.width) / 2, screen.y() + (screen.height() - layout.height) / 2);
  }
  StoreOpen(layout, this);
  // Later siblings lie on top, and the layout lists the top one first:
  // build from the last unit up, parents before their children.
  for (auto unit = layout.units.rbegin(); unit != layout.units.rend(); ++unit) {
    QWidget* parent = this;
    if (unit->parent != layout.id) {
      auto found = controls_.find(unit->parent);
      if (found == controls_.end()) FatalRuntimeError(Text(runtime_texts::kWindowLoadFailed));
      parent = found->second;
    }
    QWidget* view = CreateView(this, *unit, parent);
    if (unit->kind == UnitKind::Frame) {
      frame_ = static_cast<FrameView*>(view);
      view->setGeometry(rect());  // the frame spans the window, whatever size it stores
    } else {
      view->setGeometry(unit->left, unit->top, unit->width, unit->height);
    }
    controls_[unit->id] = view;
    StoreAttach(layout.id, unit->id, dynamic_cast<PropertyView*>(view));
  }
  if (frame_) frame_->RaiseChrome();
  qApp->installEventFilter(this);
  Windows()[layout.id] = this;
}

KitWindow::~KitWindow() {
  StoreClose(layout_.id, this);
  auto found = Windows().find(layout_.id);
  if (found != Windows().end() && found->second == this) Windows().erase(found);
}

QWidget* KitWindow::Control(uint32_t id) const {
  auto found = controls_.find(id);
  return found == controls_.end() ? nullptr : found->second;
}

void KitWindow::Clicked(const UnitLayout& unit) {
  // A radio is selected, and its partners cleared, before its event.
  if (unit.kind == UnitKind::RadioButton) StoreSelectRadio(layout_.id, unit.id);
  if (delivering_ && unit.onEvent0) Raise(layout_.id, unit.id, unit.onEvent0);
}

void KitWindow::ToggleMaximised() {
  if (isMaximized()) {
    // The window manager gives the window back the place and size it had
    // before; the limits come back with that size (resizeEvent).
    showNormal();
    return;
  }
  ownMaximise_ = true;
  // A window manager maximises only a window whose size hints let it grow.
  setMinimumSize(0, 0);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  showMaximized();
  // A window manager that does not carry the maximise out leaves the window
  // as it stood: it is taken back to its layout size, fixed again. Only the
  // answer to the latest press counts; an earlier one may find the window
  // between a restore and the next maximise.
  const int asked = ++maximisesAsked_;
  WhenMaximiseRefused(this, [this, asked] {
    if (asked != maximisesAsked_ || !isMaximized()) return;
    showNormal();
    HoldLayoutSize();
  });
}

void KitWindow::KeepLayoutSize() {
  // Equal least and largest sizes: a window manager offers no resizing, and
  // most keep to the size when another client asks for one.
  setFixedSize(LayoutSize());
}

void KitWindow::HoldLayoutSize() {
  if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) return;
  if (size() == LayoutSize()) {
    KeepLayoutSize();
  } else if (!GrownByWindowManager(this)) {
    // Another client's resize, which some window managers let through and
    // no one checks without one, also one let through while the size was
    // open for a maximise that did not happen: the size is asked back, and
    // only the size, as the place that Qt would send with it may be a grown
    // window's corner. A size that comes with the window manager's
    // full-screen or maximise stays until its state, which comes after it,
    // is handed back.
    RequestSize(this, LayoutSize());
  }
}

void KitWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowTitleChange) {
    // Qt leaves the icon name empty; a task bar or pager that names a window
    // by its icon name shows the title too, as the others do.
    if (windowIconText() != windowTitle()) setWindowIconText(windowTitle());
    return;
  }
  if (event->type() != QEvent::WindowStateChange) return;
  if (!isMaximized()) ownMaximise_ = false;
  Qt::WindowStates refused = Qt::WindowFullScreen;
  if (!ownMaximise_) refused |= Qt::WindowMaximized;
  if (windowState() & refused) {
    // Outside its own maximise the window keeps its layout size, whoever
    // asks: it hands the window manager's full-screen or maximise back,
    // and the window manager gives the window back its place and size.
    setWindowState(windowState() & ~refused);
  } else if (!isMaximized() && size() == LayoutSize()) {
    KeepLayoutSize();
  }
  // Back from its own maximise, the window manager has yet to give the
  // layout size back; resizeEvent keeps it when it does.
}

void KitWindow::closeEvent(QCloseEvent* event) {
  StoreClose(layout_.id, this);
  event->accept();
}

void KitWindow::resizeEvent(QResizeEvent*) {
  if (frame_) frame_->setGeometry(rect());
  HoldLayoutSize();
}

bool KitWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !layout_.escCloses) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  const auto* widget = qobject_cast<QWidget*>(watched);
  if (key->key() != Qt::Key_Escape || !widget || widget->window() != this) return false;
  if (key->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier)) return false;
  close();
  return true;
}

}  // namespace kit
