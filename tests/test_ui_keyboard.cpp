// The window with the keyboard alone: real key events reach the menus (Alt with the
// underlined letter, F10), the shortcuts a desktop user expects, a Tab chain of what can
// be seen, and a visible mark on the controls that have no focus look of their own.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <vector>

#include "test_ui_fixture.h"

namespace bt::test {
namespace {

class KeyboardTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    Window().ChooseLogFiles = [this](LogKind kind) {
      dialogKinds_.push_back(kind);
      return FileChoice{};
    };
    Window().show();
    QApplication::setActiveWindow(&Window());
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Window()));
  }
  void TearDown() override {
    // A menu left open would take the next test's keys.
    while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  }

  QMenu* Menu(const char* name) { return Window().findChild<QMenu*>(QLatin1String(name)); }
  QMenu* OpenMenu() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }

  std::vector<LogKind> dialogKinds_;
};

TEST_F(KeyboardTest, AltAndTheUnderlinedLetterOpenEachMenu) {
  struct Case {
    Qt::Key letter;
    const char* menu;
  };
  for (const Case& c : {Case{Qt::Key_F, "MnuFile"}, Case{Qt::Key_T, "MnuSettings"}, Case{Qt::Key_L, "MnuLive"}}) {
    SCOPED_TRACE(c.menu);
    QTest::keyClick(&Window(), c.letter, Qt::AltModifier);
    ASSERT_NE(OpenMenu(), nullptr);
    EXPECT_EQ(OpenMenu(), Menu(c.menu));
    QTest::keyClick(OpenMenu(), Qt::Key_Escape);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);  // leaves the menu bar
    EXPECT_EQ(OpenMenu(), nullptr);
  }
  // Info is a command on the bar itself: its letter runs it.
  QTest::keyClick(&Window(), Qt::Key_I, Qt::AltModifier);
  ASSERT_NE(Window().AboutWindow(), nullptr);
  Window().AboutWindow()->close();
}

TEST_F(KeyboardTest, AnItemIsChosenWithItsLetterOrWithTheArrowsAndEnter) {
  // F10 opens the first menu; Down reaches its first item, Enter runs it.
  QTest::keyClick(&Window(), Qt::Key_F10);
  ASSERT_EQ(OpenMenu(), Menu("MnuFile"));
  QTest::keyClick(OpenMenu(), Qt::Key_Down);
  QTest::keyClick(OpenMenu(), Qt::Key_Return);
  EXPECT_EQ(OpenMenu(), nullptr);
  EXPECT_EQ(dialogKinds_, std::vector<LogKind>{LogKind::Kiss});

  // Within an open menu, an item's letter runs it.
  QTest::keyClick(&Window(), Qt::Key_F, Qt::AltModifier);
  ASSERT_EQ(OpenMenu(), Menu("MnuFile"));
  QTest::keyClick(OpenMenu(), Qt::Key_T);
  EXPECT_EQ(dialogKinds_, (std::vector<LogKind>{LogKind::Kiss, LogKind::Text}));
}

TEST_F(KeyboardTest, CtrlOOpensAKissLogAndCtrlQExits) {
  QTest::keyClick(&Window(), Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(dialogKinds_, std::vector<LogKind>{LogKind::Kiss});
  QWidget other;  // stands for the about window
  other.show();
  QTest::keyClick(&Window(), Qt::Key_Q, Qt::ControlModifier);
  EXPECT_FALSE(Window().isVisible());
  EXPECT_FALSE(other.isVisible());
}

TEST_F(KeyboardTest, TabOnlyStopsAtControlsInsideTheWindow) {
  const QRect client(Window().ClientArea()->mapTo(&Window(), QPoint(0, 0)), Window().ClientArea()->size());
  QWidget* start = Controls().ChannelSelector[0];
  QWidget* w = start;
  QStringList outside;
  do {
    const bool stops = (w->focusPolicy() & Qt::TabFocus) != 0 && w->isVisibleTo(&Window()) && w->isEnabled();
    const QRect place(w == &Window() ? QPoint(0, 0) : w->mapTo(&Window(), QPoint(0, 0)), w->size());
    // The frame log's place comes with its own rework.
    if (stops && !place.intersects(client) && w->objectName() != QLatin1String("FrameLog")) {
      outside.append(w->objectName());
    }
    w = w->nextInFocusChain();
  } while (w != start);
  EXPECT_TRUE(outside.isEmpty()) << outside.join(QLatin1Char(' ')).toStdString();
}

TEST_F(KeyboardTest, TheChartAndTheRecordSelectorShowWhenTheyHaveTheFocus) {
  Load(20);
  // A pixel of the control's edge in the window's picture.
  const auto edge = [&](QWidget* control) {
    const QPoint at = control->mapTo(&Window(), QPoint(1, control->height() / 2));
    return Window().grab().toImage().pixelColor(at);
  };
  QWidget* chart = Window().Chart().Widget();
  QScrollBar* selector = Controls().RecordSelector;
  const QColor chartEdge = edge(chart);
  const QColor selectorEdge = edge(selector);
  const QColor highlight = chart->palette().color(QPalette::Highlight);

  // Tab from the snapshot button reaches the selector, then the chart.
  Controls().SnapshotButton->setFocus();
  QTest::keyClick(Controls().SnapshotButton, Qt::Key_Tab);
  ASSERT_TRUE(selector->hasFocus());
  EXPECT_EQ(edge(selector), highlight);
  EXPECT_EQ(edge(chart), chartEdge);

  QTest::keyClick(selector, Qt::Key_Tab);
  ASSERT_TRUE(chart->hasFocus());
  EXPECT_EQ(edge(chart), highlight);
  EXPECT_EQ(edge(selector), selectorEdge) << "the mark goes with the focus";
}

}  // namespace
}  // namespace bt::test
