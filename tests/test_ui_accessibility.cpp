// The window as a screen reader sees it, through Qt's accessibility interface: every
// control named, the states of the options, the rails and the chart told in words, and
// the window worked from the keyboard alone.
#include <qcustomplot.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <map>
#include <string>

#include "test_ui_fixture.h"
#include "ui/frame_log_view.h"
#include "ui/layout.h"

namespace bt::test {
namespace {

// One node of the accessibility tree, as read through its interface.
struct Node {
  QString name;
  QString description;
  QAccessible::Role role = QAccessible::NoRole;
  QAccessible::State state;
  QAccessibleInterface* iface = nullptr;
};

class AccessibilityTest : public WindowTest {
 protected:
  // The tree below the window, walked from the top through child(), by object name.
  std::map<std::string, Node> Tree() {
    std::map<std::string, Node> nodes;
    Walk(QAccessible::queryAccessibleInterface(&Window()), nodes, 0);
    return nodes;
  }

  // The window shown and active, so that it takes keys.
  void ShowActive() {
    Window().show();
    QApplication::setActiveWindow(&Window());
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Window()));
  }

 private:
  void Walk(QAccessibleInterface* iface, std::map<std::string, Node>& nodes, int depth) {
    ASSERT_NE(iface, nullptr);
    ASSERT_LT(depth, 20);
    if (iface->object() != nullptr && !iface->object()->objectName().isEmpty()) {
      nodes[iface->object()->objectName().toStdString()] =
          Node{iface->text(QAccessible::Name), iface->text(QAccessible::Description), iface->role(), iface->state(), iface};
    }
    for (int i = 0; i < iface->childCount(); ++i) Walk(iface->child(i), nodes, depth + 1);
  }
};

TEST_F(AccessibilityTest, EveryControlOfTheLayoutIsInTheTreeWithAName) {
  Load(3);
  const std::map<std::string, Node> tree = Tree();
  for (const ControlRow& row : LayoutTable()) {
    const std::string name(row.name);
    SCOPED_TRACE(name);
    if ((row.options & kHidden) != 0) continue;  // the snapshot surface shows only for a snapshot
    ASSERT_TRUE(tree.count(name)) << "not reachable from the window";
    const Node& node = tree.at(name);
    if ((row.options & kNamedByText) != 0) continue;  // checked by what they show, below
    if (name.rfind("ValueBox", 0) == 0 || name.rfind("RailIndicator", 0) == 0) continue;
    EXPECT_EQ(node.name, QString::fromStdString(name));
  }
}

TEST_F(AccessibilityTest, NamesFollowCaptionsChannelsAndRails) {
  ChangeRecord(1, [&](TelemetryRecord& r) { r.Values[0] = 0x25; });  // rails 1, 4 and 6 on
  Load(1);
  ChangeRecord(1, [&](TelemetryRecord& r) { r.Values[0] = 0x25; });
  Window().ShowRecord(1);
  const std::map<std::string, Node> tree = Tree();
  struct Case {
    const char* control;
    const char* name;
    QAccessible::Role role;
  };
  const Case cases[] = {
      {"ChannelSelector0", "Flags", QAccessible::RadioButton},
      {"ChannelSelector1", "Battery Voltage", QAccessible::RadioButton},
      {"ChannelSelector8", "Battery Temperature", QAccessible::RadioButton},
      {"ValueBox0", "Flags value", QAccessible::EditableText},
      {"ValueBox1", "Battery Voltage value", QAccessible::EditableText},
      {"ValueBox8", "Battery Temperature value", QAccessible::EditableText},
      {"RailIndicator0", "R1 on", QAccessible::NoRole},
      {"RailIndicator1", "R2 off", QAccessible::NoRole},
      {"RailIndicator2", "R3 off", QAccessible::NoRole},
      {"RailIndicator3", "R4 on", QAccessible::NoRole},
      {"RailIndicator5", "R6 on", QAccessible::NoRole},
      {"RailCaption0", "R1", QAccessible::StaticText},
      {"ObcTimeCaption", "OBC Time", QAccessible::StaticText},
      {"ObcTimeLabel", "1001", QAccessible::StaticText},
      {"RxTimeLabel", "2016-06-19 08:00:00", QAccessible::StaticText},
      {"SatelliteLabel", "VZ4QLP (VALMORA-5)", QAccessible::StaticText},
      {"RecordSelector", "RecordSelector", QAccessible::ScrollBar},
      {"StatusLine", "StatusLine", QAccessible::EditableText},
      {"BarChartToggle", "BarChartToggle", QAccessible::CheckBox},
      {"SnapshotButton", "SnapshotButton", QAccessible::Button},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    ASSERT_TRUE(tree.count(c.control));
    EXPECT_EQ(tree.at(c.control).name, QString::fromUtf8(c.name));
    if (c.role != QAccessible::NoRole) {
      EXPECT_EQ(tree.at(c.control).role, c.role);
    }
  }
  // The value box reads its value; the record view's text, not a second copy.
  EXPECT_EQ(tree.at("ValueBox1").iface->text(QAccessible::Value), QStringLiteral("11.00"));

  ChangeRecord(1, [&](TelemetryRecord& r) { r.Values[0] = 0x1A; });  // the other way round
  Window().ShowRecord(1);
  EXPECT_EQ(Tree().at("RailIndicator0").name, QStringLiteral("R1 off"));
  EXPECT_EQ(Tree().at("RailIndicator1").name, QStringLiteral("R2 on"));
}

TEST_F(AccessibilityTest, RailsBeforeAnyRecordAreNamedByTheirCaptionAlone) {
  const std::map<std::string, Node> tree = Tree();
  EXPECT_EQ(tree.at("RailIndicator0").name, QStringLiteral("R1"));
  EXPECT_EQ(tree.at("RailIndicator5").name, QStringLiteral("R6"));
}

TEST_F(AccessibilityTest, StatesOfTheOptionsTheBoxAndTheSelector) {
  Load(5);
  std::map<std::string, Node> tree = Tree();
  for (int k = 0; k < kChannelCount; ++k) {
    const Node& option = tree.at("ChannelSelector" + std::to_string(k));
    EXPECT_EQ(option.state.checked, k == 1 ? 1u : 0u) << k;
    EXPECT_TRUE(option.state.checkable) << k;
  }
  EXPECT_TRUE(tree.at("BarChartToggle").state.checked);
  EXPECT_TRUE(tree.at("RecordSelector").state.focusable);
  EXPECT_TRUE(tree.at("ValueBox1").state.readOnly);
  QAccessibleValueInterface* selector = tree.at("RecordSelector").iface->valueInterface();
  ASSERT_NE(selector, nullptr);
  EXPECT_EQ(selector->currentValue().toInt(), 1);
  EXPECT_EQ(selector->maximumValue().toInt(), 5);

  Controls().ChannelSelector[6]->click();
  Controls().BarChartToggle->click();
  tree = Tree();
  EXPECT_FALSE(tree.at("ChannelSelector1").state.checked);
  EXPECT_TRUE(tree.at("ChannelSelector6").state.checked);
  EXPECT_FALSE(tree.at("BarChartToggle").state.checked);
}

TEST_F(AccessibilityTest, ChartDescriptionTellsChannelTypeRowsAndRange) {
  EXPECT_EQ(Tree().at("ChannelChart").description, QStringLiteral("Chart, bars, no rows"));
  Load(300);
  EXPECT_EQ(Tree().at("ChannelChart").name, QStringLiteral("ChannelChart"));
  EXPECT_EQ(Tree().at("ChannelChart").description,
            QStringLiteral("Battery Voltage (V), bars, 300 rows, rows 1 to 300 shown"));
  Controls().ChannelSelector[0]->click();
  Controls().BarChartToggle->click();
  EXPECT_EQ(Tree().at("ChannelChart").description, QStringLiteral("Flags, line, 300 rows, rows 1 to 300 shown"));
  Window().Chart().ZoomAround(100.0, 0.1);  // 30 keys, 100 kept where it was
  EXPECT_EQ(Tree().at("ChannelChart").description, QStringLiteral("Flags, line, 300 rows, rows 91 to 120 shown"));
}

TEST_F(AccessibilityTest, TabVisitsOptionsBoxButtonSelectorInThatOrder) {
  Load(3);
  ShowActive();
  Controls().ChannelSelector[0]->setFocus();
  QStringList visited;
  for (int i = 0; i < 13; ++i) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    visited.append(focus->objectName());
    QTest::keyClick(focus, Qt::Key_Tab);
  }
  // Qt's Tab stops once at an exclusive group of options, on its checked one, and the
  // arrow keys move within it (tested below); the chain itself holds every option in turn.
  QStringList chain;
  QWidget* w = Controls().ChannelSelector[0];
  for (int i = 0; i < 13; ++i, w = w->nextInFocusChain()) {
    while (w->focusPolicy() == Qt::NoFocus || !w->isVisible()) w = w->nextInFocusChain();
    chain.append(w->objectName());
  }
  const QStringList expectedChain = {
      QStringLiteral("ChannelSelector0"), QStringLiteral("ChannelSelector1"), QStringLiteral("ChannelSelector2"),
      QStringLiteral("ChannelSelector3"), QStringLiteral("ChannelSelector4"), QStringLiteral("ChannelSelector5"),
      QStringLiteral("ChannelSelector6"), QStringLiteral("ChannelSelector7"), QStringLiteral("ChannelSelector8"),
      QStringLiteral("BarChartToggle"),   QStringLiteral("SnapshotButton"),   QStringLiteral("RecordSelector"),
      QStringLiteral("ChannelChart")};
  EXPECT_EQ(chain, expectedChain);
  // From an option, Tab leaves the group and reaches the box, the button, the selector and
  // the chart next, then the boxes that can only be read.
  EXPECT_EQ(visited.mid(0, 6), QStringList({QStringLiteral("ChannelSelector0"), QStringLiteral("BarChartToggle"),
                                            QStringLiteral("SnapshotButton"), QStringLiteral("RecordSelector"),
                                            QStringLiteral("ChannelChart"), QStringLiteral("ValueBox0")}));
}

// The frame log sits outside the visible window: Tab must never land there (where it was
// trapped, typing tab characters into the log), nor may keys change what it shows.
TEST_F(AccessibilityTest, TabNeverReachesTheFrameLogAndKeysCannotEditIt) {
  Load(3);
  ShowActive();
  FrameLogView* log = Controls().FrameLog;
  EXPECT_EQ(log->focusPolicy(), Qt::NoFocus);
  const QString shown = log->Text();
  Controls().ChannelSelector[0]->setFocus();
  // Twice round the whole chain, forwards and backwards.
  const int controls = static_cast<int>(LayoutTable().size());
  for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
    for (int i = 0; i < 2 * controls; ++i) {
      QWidget* focus = QApplication::focusWidget();
      ASSERT_NE(focus, nullptr);
      ASSERT_NE(focus, log) << "after " << i << " presses";
      ASSERT_FALSE(log->isAncestorOf(focus)) << "after " << i << " presses";
      QTest::keyClick(focus, key);
    }
  }
  QTest::keyClicks(log, QStringLiteral("typed\t"));
  QTest::keyClick(log, Qt::Key_Tab);
  QTest::keyClick(log, Qt::Key_Delete);
  QTest::keyClick(log->viewport(), Qt::Key_Backspace);
  EXPECT_EQ(log->Text(), shown);
}

TEST_F(AccessibilityTest, ArrowKeysMoveTheSelectorAndTheChannel) {
  Load(4);
  ShowActive();
  QScrollBar* selector = Controls().RecordSelector;
  selector->setFocus();
  ASSERT_TRUE(selector->hasFocus());
  QTest::keyClick(selector, Qt::Key_Right);
  QTest::keyClick(selector, Qt::Key_Right);
  EXPECT_EQ(selector->value(), 3);
  EXPECT_EQ(Controls().RxTimeLabel->text(), QString::fromStdString(RxTimeFor(3)));
  EXPECT_EQ(Controls().RecordCounter->text(), QStringLiteral("#3 / 4"));
  QTest::keyClick(selector, Qt::Key_Left);
  EXPECT_EQ(Controls().ValueBox[1]->text(), QStringLiteral("21.00"));
  QTest::keyClick(selector, Qt::Key_End);
  EXPECT_EQ(selector->value(), 4);

  Controls().ChannelSelector[1]->setFocus();
  QTest::keyClick(Controls().ChannelSelector[1], Qt::Key_Right);
  EXPECT_TRUE(Controls().ChannelSelector[2]->hasFocus());
  EXPECT_TRUE(Controls().ChannelSelector[2]->isChecked());
  EXPECT_EQ(Window().SelectedChannel(), 2);
  EXPECT_EQ(Window().Chart().Value(1), 12.0) << "the chart follows the channel chosen by key";

  Controls().BarChartToggle->setFocus();
  QTest::keyClick(Controls().BarChartToggle, Qt::Key_Space);
  EXPECT_EQ(Window().Chart().ChartType(), kLineChart);
}

}  // namespace
}  // namespace bt::test
