// The about window: one at a time, created anew after closing, its controls and picture.
#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QScreen>

#include "test_ui_fixture.h"
#include "ui/about_window.h"

namespace bt::test {
namespace {

class AboutTest : public WindowTest {
 protected:
  // Deleting a null pointer does nothing, so this holds both when an about window is still open
  // and when closing it already deleted it.
  void TearDown() override {
    delete Window().AboutWindow();
    WindowTest::TearDown();
  }

  // Goes through the menu action found by its object name, as a click on the menu would; a failed
  // ASSERT here returns from this helper only, so callers check the window pointer themselves.
  void PickInfo() {
    QAction* info = Window().findChild<QAction*>(QStringLiteral("MnuInfo"));
    ASSERT_NE(info, nullptr);
    info->trigger();
  }

  // Counts only top-level widgets named "Info" that are visible, so a hidden window that still
  // exists is not counted.
  static int OpenAboutWindows() {
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) count += w->objectName() == QLatin1String("Info") && w->isVisible() ? 1 : 0;
    return count;
  }

  // findChild searches all descendants by object name and gives null when there is none or it is
  // of another type.
  template <class T>
  static T* Control(QWidget* window, const char* name) {
    return window->findChild<T*>(QLatin1String(name));
  }
};

TEST_F(AboutTest, OneWindowAtATimeAndANewOneAfterClosing) {
  Window().show();
  PickInfo();
  QWidget* first = Window().AboutWindow();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isVisible());
  // A second pick must bring back the same window rather than build another.
  PickInfo();
  EXPECT_EQ(Window().AboutWindow(), first);
  EXPECT_EQ(OpenAboutWindows(), 1);
  EXPECT_TRUE(Window().isEnabled()) << "not modal";
  EXPECT_EQ(first->windowModality(), Qt::NonModal);

  first->close();
  // Closing only queues the deletion; flushing the DeferredDelete events runs it now, so the
  // window's pointer is already cleared when checked below.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(Window().AboutWindow(), nullptr) << "deleted on close";
  EXPECT_EQ(OpenAboutWindows(), 0);

  PickInfo();
  QWidget* second = Window().AboutWindow();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(OpenAboutWindows(), 1);
  EXPECT_EQ(Control<QLabel>(second, "VersionLabel")->text(), QStringLiteral("Version 0.2    (19 June 2016)"));
}

TEST_F(AboutTest, WindowAndControlsAsLaidOut) {
  PickInfo();
  QWidget* about = Window().AboutWindow();
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->windowTitle(), QStringLiteral("Info"));
  EXPECT_EQ(about->size(), QSize(550, 299));
  EXPECT_EQ(about->minimumSize(), about->maximumSize()) << "fixed size";
  const Qt::WindowFlags flags = about->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_EQ(about->palette().color(QPalette::Window), QColor(Qt::white));
  // Both icons are rendered to 64-pixel images and compared pixel by pixel.
  EXPECT_EQ(about->windowIcon().pixmap(64).toImage(), Window().windowIcon().pixmap(64).toImage());
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // A Manhattan distance of up to 2 pixels between the centres leaves room for halving odd sizes
  // such as the height 299.
  EXPECT_LE((about->geometry().center() - screen.center()).manhattanLength(), 2) << "centred";

  struct Place {
    const char* name;
    QRect geometry;
  };
  // Each rectangle is relative to the control's parent: VersionLabel's lies inside VersionFrame,
  // and SatellitePicture starts 24 pixels above the window's top edge.
  const Place places[] = {{"TitleLabel", {8, 8, 473, 25}},       {"VersionFrame", {8, 96, 225, 41}},
                          {"VersionLabel", {8, 16, 209, 17}},    {"SatellitePicture", {240, -24, 300, 272}},
                          {"DisclaimerLabel", {8, 200, 537, 97}}};
  for (const Place& p : places) {
    SCOPED_TRACE(p.name);
    QWidget* control = Control<QWidget>(about, p.name);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->geometry(), p.geometry);
  }
  auto* title = Control<QLabel>(about, "TitleLabel");
  EXPECT_EQ(title->text(), QStringLiteral("VALMORA-5 / TESK-RN4 Telemetry Decoder"));
  EXPECT_DOUBLE_EQ(title->font().pointSizeF(), 13.5);
  auto* version = Control<QLabel>(about, "VersionLabel");
  EXPECT_EQ(version->parentWidget()->objectName(), QStringLiteral("VersionFrame"));
  EXPECT_EQ(version->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  auto* disclaimer = Control<QLabel>(about, "DisclaimerLabel");
  EXPECT_TRUE(disclaimer->wordWrap());
  EXPECT_DOUBLE_EQ(disclaimer->font().pointSizeF(), 8.25);
  EXPECT_EQ(disclaimer->palette().color(QPalette::WindowText), QColor(128, 128, 128));
  // Text equal to its own uppercase form means the whole disclaimer is in capitals.
  EXPECT_EQ(disclaimer->text(), disclaimer->text().toUpper());
  EXPECT_TRUE(disclaimer->text().contains(QStringLiteral("NO WARRANTY")));
  EXPECT_TRUE(disclaimer->text().contains(QStringLiteral("DAMAGES")));
  // The disclaimer has to fit its label.
  EXPECT_LE(disclaimer->heightForWidth(disclaimer->width()), disclaimer->height());
}

TEST_F(AboutTest, PictureIsAGreySatelliteOnWhite) {
  const QImage picture = DrawSatellitePicture();
  EXPECT_EQ(picture.size(), QSize(300, 272));
  int drawn = 0;
  bool grey = true;
  // Every pixel is visited: grey means red, green and blue are equal, and drawn counts the pixels
  // that are not pure white.
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      const QColor c = picture.pixelColor(x, y);
      grey = grey && c.red() == c.green() && c.green() == c.blue();
      drawn += c == QColor(Qt::white) ? 0 : 1;
    }
  }
  EXPECT_TRUE(grey);
  // More than 10000 of the 81600 pixels (300 by 272) must be drawn.
  EXPECT_GT(drawn, 10000) << "a satellite, not a blank";
  // The top 24 rows lie above the window: nothing of the craft is lost there.
  for (int x = 0; x < picture.width(); ++x) {
    // These rows match the picture's offset of -24 in the window, so anything drawn there would be
    // cut off.
    for (int y = 0; y < 24; ++y) ASSERT_EQ(picture.pixelColor(x, y), QColor(Qt::white)) << x << "," << y;
  }
}

TEST_F(AboutTest, ExitClosesIt) {
  Window().show();
  PickInfo();
  // QPointer goes null when the window is deleted, so the check below never reads a deleted
  // widget.
  QPointer<QWidget> about = Window().AboutWindow();
  Window().MenuFileExit_Click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Either deleted or merely hidden counts as closed.
  EXPECT_TRUE(about.isNull() || !about->isVisible());
}

}  // namespace
}  // namespace bt::test
