// The main window as a user meets it: first state, clicks, keys, frame buttons.
#include <QAbstractButton>
#include <QClipboard>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QWindow>

#include "app/texts.h"
#include "tests/ui/ui_support.h"

namespace {

// Copied into std::string so the tests can join them with + and compare them with ReadText's
// result.
const std::string kSongHeader = texts::kSongHeader;
const std::string kVideoHeader = texts::kVideoHeader;

TEST_F(MainWindowTest, OpensCentredBorderlessWithEveryUnitInPlace) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_EQ(window->size(), QSize(392, 293));
  // Integer division centres the window: on a 1920 by 1080 screen it sits at ((1920 - 392) / 2,
  // (1080 - 293) / 2) = (764, 393).
  EXPECT_EQ(window->pos(), QPoint((screen.width() - 392) / 2, (screen.height() - 293) / 2));
  EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(window->windowTitle(), "Melquin");
  EXPECT_FALSE(window->windowIcon().isNull());
  EXPECT_EQ(window->windowIcon().availableSizes().size(), 5);  // 256, 48, 32, 24, 16 px

  struct Unit {
    uint32_t id;
    QRect place;
    int fontPixels;  // 0: not checked
  } units[] = {
      {kProgressBar, {0, 112, 392, 16}, 0},         {kVideoRadio, {329, 88, 47, 24}, 12},
      {kSongRadio, {329, 64, 47, 24}, 12},          {kDownloadButton, {112, 64, 208, 48}, 24},
      {kClearLogButton, {1, 88, 110, 24}, 12},      {kClearAddressButton, {1, 64, 110, 24}, 12},
      {kAddressBox, {80, 31, 312, 32}, 20},         {kAddressLabel, {6, 33, 78, 32}, 20},
      {kLogBox, {1, 128, 391, 167}, 18},            {kBackgroundPicture, {-1, -1, 392, 296}, 0},
      {kFrameControl, {0, 0, 392, 293}, 0},  // spans the window, whatever size it stores
  };
  // Each failure message carries the unit's id in hex, so a failing row of the table can be found.
  for (const Unit& unit : units) {
    QWidget* widget = Control(unit.id);
    ASSERT_NE(widget, nullptr) << std::hex << unit.id;
    EXPECT_EQ(widget->geometry(), unit.place) << std::hex << unit.id;
    EXPECT_TRUE(widget->isVisible()) << std::hex << unit.id;
    if (unit.fontPixels == 0) continue;
    const QFontInfo font(widget->font());
    EXPECT_EQ(font.family(), "Noto Serif CJK SC") << std::hex << unit.id;
    EXPECT_EQ(font.pixelSize(), unit.fontPixels) << std::hex << unit.id;
  }
  // The picture is a child of the frame, so its place at (-1, -1) is measured from the frame's
  // corner, not the window's.
  EXPECT_EQ(Control(kBackgroundPicture)->parentWidget(), Control(kFrameControl));

  // Stacking: the first unit of the layout lies on top, the frame and its
  // picture under everything.
  EXPECT_EQ(window->childAt(82, 45), Control(kAddressBox));  // over the label's last pixels
  // childAt returns the deepest widget at the point, here a part inside the log box, hence the
  // ancestor test rather than equality.
  EXPECT_TRUE(Control(kLogBox)->isAncestorOf(window->childAt(200, 200)));
  EXPECT_EQ(window->childAt(200, 20), KitTitleBar(kMainWindow));
  EXPECT_EQ(window->childAt(380, 15), KitTitleBarButton(kMainWindow, TitleBarButton::Close));

  // First state: the song radio is selected, the log holds the song header and an empty address
  // box reads as missing.
  EXPECT_EQ(ReadInt(kSongRadio, kPropSelected), 1);
  EXPECT_EQ(ReadInt(kVideoRadio, kPropSelected), 0);
  EXPECT_EQ(ReadText(kLogBox), kSongHeader);
  EXPECT_EQ(ReadText(kAddressBox), std::nullopt);
  EXPECT_EQ(ReadInt(kProgressBar), 0);
  EXPECT_EQ(ReadText(kFrameControl, kPropTitle), "Melquin");

  struct Caption {
    uint32_t id;
    const char* utf8;
  } captions[] = {{kDownloadButton, "下载"}, {kClearLogButton, "清空日志"}, {kClearAddressButton, "清空地址"},
                  {kSongRadio, "歌曲"},      {kVideoRadio, "M  V"}};
  for (const Caption& caption : captions) {
    // The casts take it that these units are buttons; a unit of another type would make the read
    // undefined.
    EXPECT_EQ(static_cast<QAbstractButton*>(Control(caption.id))->text(), QString::fromUtf8(caption.utf8));
  }
  EXPECT_EQ(static_cast<QPlainTextEdit*>(Control(kLogBox))->toPlainText(), QString::fromUtf8("歌曲下载："));
  EXPECT_TRUE(static_cast<QPlainTextEdit*>(Control(kLogBox))->isReadOnly());
  EXPECT_EQ(static_cast<QPlainTextEdit*>(Control(kLogBox))->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

// The icon is a rounded tile: what lies outside it must let the title bar
// (and the task bar) show through, in every image of the icon.
TEST_F(MainWindowTest, TheIconIsTransparentOutsideItsRoundedTile) {
  // Every image in the icon file is checked: its four corner pixels must be fully transparent and
  // its middle pixel fully opaque. The conversion to ARGB32 gives every image an alpha channel
  // that qAlpha can read, whatever format it was stored in.
  QImageReader reader(":/melquin/melquin.ico");
  ASSERT_EQ(reader.imageCount(), 9);
  for (int i = 0; i < reader.imageCount(); ++i) {
    ASSERT_TRUE(reader.jumpToImage(i));
    const QImage image = reader.read().convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(image.isNull()) << i;
    SCOPED_TRACE(testing::Message() << "image " << i << ", " << image.width() << " px");
    const int last = image.width() - 1;
    for (const QPoint corner : {QPoint(0, 0), QPoint(last, 0), QPoint(0, last), QPoint(last, last)}) {
      EXPECT_EQ(qAlpha(image.pixel(corner)), 0) << corner.x() << "," << corner.y();
    }
    EXPECT_EQ(qAlpha(image.pixel(last / 2, last / 2)), 255);
  }

  // In the title bar the icon's corner shows the bar, as the pixel beside it does.
  const QImage shown = window->grab().toImage();
  const QColor corner = shown.pixelColor(8, 7);  // the 16 px icon's top-left pixel
  const QColor beside = shown.pixelColor(6, 7);
  // Each colour channel may differ by up to 16, since the icon's edge is blended into the bar
  // rather than matching it exactly.
  for (const auto& [a, b] : {std::pair(corner.red(), beside.red()), std::pair(corner.green(), beside.green()),
                             std::pair(corner.blue(), beside.blue())}) {
    EXPECT_NEAR(a, b, 16) << corner.name().toStdString() << " beside " << beside.name().toStdString();
  }
}

// Exactly one loading event, for the window unit, raised while the window was still hidden;
// pumping afterwards shows that selecting the song radio during loading queues no radio event.
TEST_F(MainWindowTest, CreatedEventRunsOnceBeforeTheWindowShowsAndNoRadioEventFollows) {
  ASSERT_EQ(createdEvents.size(), 1u);
  EXPECT_EQ(createdEvents[0].unit, kMainWindow);
  EXPECT_FALSE(windowShownAtEvent[0]);
  PumpEvents();
  EXPECT_TRUE(events.empty());
}

TEST_F(MainWindowTest, RadioClickSelectsClearsThePartnerThenRunsOneHandler) {
  Write(kLogBox, kPropContent, Text(kSongHeader + "\r\nline"));

  LeftClick(Control(kVideoRadio));
  // The recorded selection is video 1, song 0: the partner is already cleared when the handler
  // runs.
  EXPECT_EQ(events, (std::vector<RaisedEvent>{{kVideoRadio, 0, 1}}));
  EXPECT_EQ(ReadText(kLogBox), kVideoHeader);
  // The sizes are the stored byte counts, which differ from the widget's character counts.
  EXPECT_EQ(ReadText(kLogBox)->size(), 8u);
  EXPECT_EQ(static_cast<QPlainTextEdit*>(Control(kLogBox))->toPlainText(), QString::fromUtf8("MV下载："));

  events.clear();
  LeftClick(Control(kSongRadio));
  EXPECT_EQ(events, (std::vector<RaisedEvent>{{kSongRadio, 1, 0}}));
  EXPECT_EQ(ReadText(kLogBox), kSongHeader);
  EXPECT_EQ(ReadText(kLogBox)->size(), 10u);
}

TEST_F(MainWindowTest, ClickOnTheSelectedRadioRaisesItsEventAgainAndResetsTheLog) {
  // For the song radio the first click lands on a radio already selected; either way the second
  // click, on the selected radio, still raises one event and writes the header over the collected
  // lines.
  for (uint32_t radio : {kSongRadio, kVideoRadio}) {
    LeftClick(Control(radio));
    Write(kLogBox, kPropContent, Text("collected\r\nlines"));
    events.clear();
    LeftClick(Control(radio));
    const bool song = radio == kSongRadio;
    EXPECT_EQ(events, (std::vector<RaisedEvent>{{radio, song ? 1 : 0, song ? 0 : 1}}));
    EXPECT_EQ(ReadText(kLogBox), song ? kSongHeader : kVideoHeader);
  }
}

TEST_F(MainWindowTest, PressReleasedOutsideAControlDoesNothing) {
  Write(kAddressBox, kPropContent, Text("http://a/b"));
  Write(kLogBox, kPropContent, Text("kept"));
  for (uint32_t id : {kVideoRadio, kSongRadio, kClearLogButton, kClearAddressButton, kDownloadButton}) {
    QWidget* control = Control(id);
    // Pressing, leaving the control and releasing outside it makes no click, so none of the five
    // controls may raise an event or change a value.
    QTest::mousePress(control, Qt::LeftButton, {}, control->rect().center());
    QTest::mouseMove(control, QPoint(-20, -20));
    QTest::mouseRelease(control, Qt::LeftButton, {}, QPoint(-20, -20));
  }
  // A right-button click is no click either.
  QTest::mouseClick(Control(kVideoRadio), Qt::RightButton, {}, Control(kVideoRadio)->rect().center());
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(ReadInt(kSongRadio, kPropSelected), 1);
  EXPECT_EQ(ReadInt(kVideoRadio, kPropSelected), 0);
  EXPECT_EQ(ReadText(kLogBox), "kept");
  EXPECT_EQ(ReadText(kAddressBox), "http://a/b");
}

TEST_F(MainWindowTest, ClearLogWritesTheHeaderOfTheSelectedMode) {
  struct Case {
    uint32_t radio;
    std::string header;
  } cases[] = {{kSongRadio, kSongHeader}, {kVideoRadio, kVideoHeader}, {kSongRadio, kSongHeader}};
  for (const Case& c : cases) {
    LeftClick(Control(c.radio));
    Write(kLogBox, kPropContent, Text(c.header + "\r\nname.mp3 done"));
    events.clear();
    LeftClick(Control(kClearLogButton));
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(ReadText(kLogBox), c.header);
  }
}

TEST_F(MainWindowTest, ClearAddressEmptiesWhatTheUserTyped) {
  auto* box = static_cast<QLineEdit*>(Control(kAddressBox));
  // keyClicks covers the ASCII part, and the input method event adds a character that key events
  // alone cannot produce.
  QTest::keyClicks(box, "http://x/");
  QInputMethodEvent typed;  // a character that only an input method types
  typed.setCommitString(QString::fromUtf8("歌"));
  QApplication::sendEvent(box, &typed);
  EXPECT_EQ(ReadText(kAddressBox), "http://x/\xb8\xe8");  // the typed text, as GBK
  QTest::keyClick(box, Qt::Key_Return);
  EXPECT_EQ(ReadText(kAddressBox), "http://x/\xb8\xe8");  // Enter inserts nothing

  LeftClick(Control(kClearAddressButton));
  EXPECT_EQ(ReadText(kAddressBox), std::nullopt);
  EXPECT_TRUE(box->text().isEmpty());
  // Clearing a box that is already empty still leaves it reading as missing.
  LeftClick(Control(kClearAddressButton));  // on an empty box too
  EXPECT_EQ(ReadText(kAddressBox), std::nullopt);
}

TEST_F(MainWindowTest, UserCannotEditTheLogButTheProgramCan) {
  auto* log = static_cast<QPlainTextEdit*>(Control(kLogBox));
  QGuiApplication::clipboard()->setText("pasted");
  log->setFocus();
  // Typing, Enter, Backspace and a paste with text on the clipboard all leave both the store and
  // the widget holding only the header.
  QTest::keyClicks(log, "typed");
  QTest::keyClick(log, Qt::Key_Return);
  QTest::keyClick(log, Qt::Key_Backspace);
  QTest::keyClick(log, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(ReadText(kLogBox), kSongHeader);
  EXPECT_EQ(log->toPlainText(), QString::fromUtf8("歌曲下载："));

  Write(kLogBox, kPropContent, Text(kSongHeader + "\r\nname.mp3"));
  // The widget shows the written \r\n as a single line break, while the store keeps the bytes
  // unchanged.
  EXPECT_EQ(log->toPlainText(), QString::fromUtf8("歌曲下载：\nname.mp3"));
  EXPECT_EQ(ReadText(kLogBox), kSongHeader + "\r\nname.mp3");  // the bytes as written
}

TEST_F(MainWindowTest, WritingTheRadiosFromCodeRaisesNothingAndClearsNoPartner) {
  // Code writes select the video radio while the song radio stays selected, and no handler event
  // is recorded for either write.
  Write(kVideoRadio, kPropSelected, 1);
  EXPECT_EQ(ReadInt(kVideoRadio, kPropSelected), 1);
  EXPECT_EQ(ReadInt(kSongRadio, kPropSelected), 1);
  Write(kSongRadio, kPropSelected, 7);  // any non-zero value reads back as 1
  EXPECT_EQ(ReadInt(kSongRadio, kPropSelected), 1);
  // Both selected: the clear-log button's second test wins.
  LeftClick(Control(kClearLogButton));
  EXPECT_EQ(ReadText(kLogBox), kVideoHeader);
  // The only recorded event is the button's, so the radio writes above raised none.
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].unit, kClearLogButton);
}

TEST_F(MainWindowTest, ProgressBarStoresItsPositionWithinZeroToHundred) {
  struct Case {
    PropertyValue written;
    int32_t stored;
  } cases[] = {{0, 0}, {28, 28}, {100, 100}, {101, 100}, {-1, 0}, {INT32_MIN, 0}, {INT32_MAX, 100}, {Text("42"), 42}};
  for (const Case& c : cases) {
    Write(kProgressBar, kPropContent, c.written);
    EXPECT_EQ(ReadInt(kProgressBar), c.stored);
  }
}

TEST_F(MainWindowTest, TheNativeTitleFollowsTheFrameTitle) {
  // Writing the frame's title property also sets the native window title, and the property reads
  // back exactly as written.
  Write(kFrameControl, kPropTitle, Text(std::string(texts::kTitleStarted) + "28" + texts::kPercentSuffix));
  EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Zarvek-开始下载...28 %"));
  EXPECT_EQ(ReadText(kFrameControl, kPropTitle), std::string(texts::kTitleStarted) + "28 %");
}

TEST_F(MainWindowTest, PlainEscClosesTheWindowFromAnyControl) {
  struct Case {
    const char* what;
    uint32_t focus;
    Qt::KeyboardModifiers modifiers;
    bool closes;
  } cases[] = {
      {"Ctrl+Esc", kAddressBox, Qt::ControlModifier, false},
      {"Shift+Esc", kAddressBox, Qt::ShiftModifier, false},
      {"Alt+Esc", kLogBox, Qt::AltModifier, false},
      {"Esc in the address box", kAddressBox, {}, true},
  };
  // The closing case is last: each earlier case must leave the window loaded so the next one can
  // focus a control.
  for (const Case& c : cases) {
    QWidget* focus = Control(c.focus);
    focus->setFocus();
    QTest::keyClick(focus, Qt::Key_Escape, c.modifiers);
    EXPECT_EQ(!IsWindowLoaded(kMainWindow), c.closes) << c.what;
  }
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(KitWindowWidget(kMainWindow), nullptr);
}

TEST_F(MainWindowTest, EscOnTheWindowItselfClosesIt) {
  // The key goes straight to the window widget, with no control focused.
  QTest::keyClick(window, Qt::Key_Escape);
  EXPECT_FALSE(IsWindowLoaded(kMainWindow));
}

// Equal least and largest sizes are what a window manager reads to offer no
// resizing; a request that reaches the window all the same is undone.
TEST_F(MainWindowTest, KeepsItsSizeWhateverIsAskedOutsideItsOwnMaximise) {
  EXPECT_EQ(window->minimumSize(), QSize(392, 293));
  EXPECT_EQ(window->maximumSize(), QSize(392, 293));
  // Resizing the native window bypasses the widget's size limits, so the wait shows the window
  // restoring its own size.
  window->windowHandle()->resize(232, 173);  // as another client's request arrives
  EXPECT_TRUE(WaitUntil([&] { return window->windowHandle()->size() == QSize(392, 293); }))
      << window->windowHandle()->width() << "x" << window->windowHandle()->height();
  EXPECT_EQ(window->size(), QSize(392, 293));
  EXPECT_EQ(Control(kFrameControl)->size(), QSize(392, 293));
}

TEST_F(MainWindowTest, FrameButtonsMaximiseRestoreMinimiseAndClose) {
  // The window is moved off centre first, so the check after restore shows it returns to this
  // place and not to the centred one.
  const QPoint place = window->pos() + QPoint(-40, 25);
  window->move(place);
  LeftClick(KitTitleBarButton(kMainWindow, TitleBarButton::Maximise));
  EXPECT_TRUE(window->isMaximized());
  EXPECT_TRUE(WaitUntil([&] { return window->size() == window->screen()->availableSize(); }));
  EXPECT_EQ(Control(kFrameControl)->size(), window->size());
  LeftClick(KitTitleBarButton(kMainWindow, TitleBarButton::Maximise));
  EXPECT_FALSE(window->isMaximized());
  // Restoring brings back the fixed size, and the largest size is limited to it again.
  EXPECT_TRUE(WaitUntil([&] { return window->size() == QSize(392, 293); }));
  EXPECT_EQ(window->pos(), place);
  EXPECT_EQ(window->maximumSize(), QSize(392, 293));

  LeftClick(KitTitleBarButton(kMainWindow, TitleBarButton::Minimise));
  EXPECT_TRUE(window->isMinimized());
  // Minimising keeps the window loaded, unlike closing.
  EXPECT_TRUE(IsWindowLoaded(kMainWindow));
  window->showNormal();
  EXPECT_EQ(window->size(), QSize(392, 293));

  LeftClick(KitTitleBarButton(kMainWindow, TitleBarButton::Close));
  EXPECT_FALSE(IsWindowLoaded(kMainWindow));
  // No frame button raises a handler event.
  EXPECT_TRUE(events.empty());
}

// Where the platform cannot move windows for it (no window manager, or the
// offscreen platform here), the title bar moves the window by itself. Under a
// window manager the drag is handed over to it: tests/desktop covers that.
TEST_F(MainWindowTest, WithoutAWindowManagerTheTitleBarMovesTheWindowItself) {
  QWidget* bar = KitTitleBar(kMainWindow);
  ASSERT_NE(bar, nullptr);
  // On a platform that can move windows itself startSystemMove returns true, and the test stops
  // here.
  ASSERT_FALSE(window->windowHandle()->startSystemMove()) << "the platform moves windows itself";
  const QPoint start = window->pos();
  QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(60, 10));
  QTest::mouseMove(bar, QPoint(90, 30));
  QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(90, 30));
  // The drag goes from (60, 10) to (90, 30), so the window must move by (30, 20).
  EXPECT_TRUE(WaitUntil([&] { return window->pos() == start + QPoint(30, 20); }))
      << window->pos().x() << "," << window->pos().y();
}

}  // namespace
