// The main window as laid out at start: its frame, the controls of the layout table with
// their places, captions, colours and fonts, the menus, and the Exit command.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <set>
#include <string>

#include "test_ui_fixture.h"
#include "ui/app_icon.h"
#include "ui/layout.h"

namespace bt::test {
namespace {

using LayoutTest = WindowTest;

QWidget* Control(MainWindow& window, const char* name) {
  return window.findChild<QWidget*>(QLatin1String(name));
}

TEST_F(LayoutTest, WindowIsFixedWithCloseButtonOnlyAndGreyClientArea) {
  MainWindow& w = Window();
  EXPECT_EQ(w.objectName(), QStringLiteral("MainWindow"));
  EXPECT_EQ(w.windowTitle(), QStringLiteral("VALMORA-5 / TESK-RN4 Beacon Telemetry Decoder"));
  EXPECT_EQ(w.ClientArea()->size(), QSize(703, 457));
  EXPECT_EQ(w.minimumSize(), w.maximumSize()) << "the user cannot resize the window";
  const Qt::WindowFlags flags = w.windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_EQ(FillColour(&w), QColor(240, 240, 240));
  EXPECT_FALSE(w.windowIcon().isNull());

  const QImage icon = DrawAppIconImage();
  EXPECT_EQ(icon.size(), QSize(64, 64));
  EXPECT_EQ(icon.depth(), 24);
}

TEST_F(LayoutTest, ControlsSitWhereTheTableSaysInPixels) {
  struct Case {
    const char* name;
    QRect pixels;
    const char* parent;
  };
  const Case cases[] = {
      {"ChannelSelector0", {8, 8, 129, 17}, "ClientArea"},
      {"ChannelSelector4", {240, 24, 129, 17}, "ClientArea"},
      {"ChannelSelector8", {472, 40, 129, 17}, "ClientArea"},
      {"ValueBox5", {608, 24, 49, 19}, "ClientArea"},
      {"UnitLabel7", {432, 40, 25, 17}, "ClientArea"},
      {"SatelliteLabel", {16, 72, 193, 17}, "ClientArea"},
      {"ObcTimeLabel", {312, 64, 129, 17}, "ClientArea"},
      {"RailIndicator0", {472, 64, 17, 9}, "ClientArea"},
      {"RailIndicator5", {592, 64, 17, 9}, "ClientArea"},
      {"RailCaption3", {544, 80, 17, 17}, "ClientArea"},
      {"ModeLabel", {624, 64, 105, 17}, "ClientArea"},
      {"ChartFrame", {8, 104, 689, 313}, "ClientArea"},
      {"ChannelChart", {8, 16, 673, 289}, "ChartFrame"},
      {"BarChartToggle", {656, 288, 25, 17}, "ChartFrame"},
      {"SnapshotButton", {8, 424, 33, 21}, "ClientArea"},
      {"StatusLine", {48, 424, 489, 19}, "ClientArea"},
      {"RecordCounter", {552, 424, 49, 19}, "ClientArea"},
      {"RecordSelector", {616, 424, 81, 25}, "ClientArea"},
      {"FrameLog", {744, 248, 569, 409}, "ClientArea"},
      {"FileList", {784, 24, 177, 134}, "ClientArea"},
      {"LoadInfoLabel", {8, 864, 601, 25}, "ClientArea"},
      {"SnapshotSurface", {976, 24, 73, 41}, "ClientArea"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget* widget = Control(Window(), c.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->geometry(), c.pixels);
    EXPECT_EQ(widget->parentWidget()->objectName(), QLatin1String(c.parent));
  }
}

TEST_F(LayoutTest, TableNamesAreUniqueParentsComeFirstAndPlacesArePixelExact) {
  std::set<std::string_view> seen;
  for (const ControlRow& row : LayoutTable()) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_TRUE(seen.insert(row.name).second) << "name used twice";
    if (!row.parent.empty()) {
      EXPECT_TRUE(seen.count(row.parent)) << "parent must come before its children";
    }
    for (int twips : {row.left, row.top, row.width, row.height}) EXPECT_EQ(twips % kTwipsPerPixel, 0);
  }
}

TEST_F(LayoutTest, StartStateCaptionsAndChannelLabels) {
  MainControls& c = Controls();
  for (int k = 0; k < kChannelCount; ++k) {
    const auto i = static_cast<std::size_t>(k);
    EXPECT_EQ(c.ChannelSelector[i]->text().toStdString(), ChannelTable[i].name);
    EXPECT_EQ(c.UnitLabel[i]->text().toStdString(), ChannelTable[i].unit);
    EXPECT_FALSE(c.ChannelSelector[i]->isChecked());
    EXPECT_TRUE(c.ValueBox[i]->text().isEmpty());
    EXPECT_TRUE(c.ValueBox[i]->isReadOnly());
  }
  EXPECT_TRUE(c.UnitLabel[0]->text().isEmpty());
  for (int k = 0; k < kRailCount; ++k) {
    auto* caption = Window().findChild<QLabel*>(QStringLiteral("RailCaption%1").arg(k));
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->text(), QStringLiteral("R%1").arg(k + 1));
  }
  EXPECT_EQ(Window().findChild<QLabel*>(QStringLiteral("ObcTimeCaption"))->text(), QStringLiteral("OBC Time"));
  EXPECT_EQ(Window().findChild<QLabel*>(QStringLiteral("RxTimeCaption"))->text(), QStringLiteral("RX Time"));
  EXPECT_EQ(c.LoadInfoLabel->text(), QStringLiteral("Label1"));
  EXPECT_TRUE(c.ChartFrame->title().isEmpty());
  EXPECT_EQ(Window().Chart().Widget()->toolTip(), QStringLiteral("graphical value"));
  EXPECT_EQ(c.BarChartToggle->text(), QStringLiteral("B"));
  EXPECT_TRUE(c.BarChartToggle->isChecked());
  EXPECT_EQ(c.SnapshotButton->text(), QStringLiteral("S"));
  EXPECT_FALSE(c.SnapshotButton->isHidden());
  EXPECT_TRUE(c.StatusLine->isReadOnly());
  EXPECT_FALSE(c.StatusLine->hasFrame());
  EXPECT_FALSE(c.RecordCounter->hasFrame());
  EXPECT_TRUE(c.RecordCounter->alignment().testFlag(Qt::AlignRight));
  EXPECT_EQ(c.RecordSelector->minimum(), 1);
  EXPECT_EQ(c.RecordSelector->value(), 1);
  EXPECT_EQ(c.RecordSelector->orientation(), Qt::Horizontal);
  EXPECT_EQ(c.FileList->count(), 0);
  EXPECT_TRUE(c.FrameLog->toPlainText().isEmpty());
  EXPECT_TRUE(c.SnapshotSurface->isHidden());
  EXPECT_EQ(Records().Count(), 0);
  EXPECT_EQ(Window().SelectedChannel(), 0);
}

TEST_F(LayoutTest, ApplyingChannelLabelsAgainChangesNothing) {
  Window().ApplyChannelLabels();
  Window().ApplyChannelLabels();
  for (int k = 0; k < kChannelCount; ++k) {
    const auto i = static_cast<std::size_t>(k);
    EXPECT_EQ(Controls().ChannelSelector[i]->text().toStdString(), ChannelTable[i].name);
    EXPECT_EQ(Controls().UnitLabel[i]->text().toStdString(), ChannelTable[i].unit);
  }
}

TEST_F(LayoutTest, Colours) {
  MainControls& c = Controls();
  const QColor grey(240, 240, 240);
  EXPECT_EQ(TextColour(c.SatelliteLabel), QColor(0, 0, 192));
  EXPECT_EQ(c.StatusLine->palette().color(QPalette::Text), QColor(128, 128, 128));
  EXPECT_EQ(c.RecordCounter->palette().color(QPalette::Text), Window().palette().color(QPalette::ButtonText));
  for (QFrame* rail : c.RailIndicator) {
    EXPECT_EQ(FillColour(rail), QColor(224, 224, 224));
    EXPECT_TRUE(rail->autoFillBackground());
  }
  // Before the first selection the value boxes keep the window's grey.
  for (QLineEdit* box : c.ValueBox) EXPECT_EQ(BaseColour(box), grey);
  EXPECT_EQ(BaseColour(c.StatusLine), grey);
  for (QWidget* w : std::initializer_list<QWidget*>{c.ModeLabel, c.ChannelSelector[4], c.UnitLabel[2], c.ChartFrame,
                                                     c.BarChartToggle}) {
    SCOPED_TRACE(w->objectName().toStdString());
    EXPECT_EQ(FillColour(w), grey);
    EXPECT_TRUE(w->autoFillBackground());
  }
  EXPECT_NE(BaseColour(c.FrameLog), grey);
  EXPECT_FALSE(c.LoadInfoLabel->autoFillBackground());
}

TEST_F(LayoutTest, Fonts) {
  struct Case {
    const char* name;
    const char* family;
    double points;
    bool bold;
  };
  const Case cases[] = {
      {"SatelliteLabel", "Liberation Sans", 9.75, true},
      {"ObcTimeLabel", "Liberation Sans", 8.25, true},
      {"RxTimeLabel", "Liberation Sans", 8.25, true},
      {"ChartFrame", "Liberation Sans", 9.75, true},
      {"FrameLog", "Liberation Mono", 8.25, true},
      // Inside the bold frame, but with the window's own font.
      {"BarChartToggle", "Liberation Sans", 8.25, false},
      {"ChannelSelector2", "Liberation Sans", 8.25, false},
      {"ModeLabel", "Liberation Sans", 8.25, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QFont font = Control(Window(), c.name)->font();
    EXPECT_EQ(QFontInfo(font).family(), QLatin1String(c.family)) << "is fonts-liberation installed?";
    EXPECT_DOUBLE_EQ(font.pointSizeF(), c.points);
    EXPECT_EQ(font.bold(), c.bold);
  }
}

TEST_F(LayoutTest, MenusHoldExactlyTheirCommands) {
  QMenuBar* bar = Window().menuBar();
  const QList<QAction*> top = bar->actions();
  ASSERT_EQ(top.size(), 4);
  EXPECT_EQ(top[0]->text(), QStringLiteral("File"));
  EXPECT_EQ(top[1]->text(), QStringLiteral("TLM File"));
  EXPECT_EQ(top[2]->text(), QStringLiteral("Info"));
  EXPECT_EQ(top[2]->objectName(), QStringLiteral("MnuInfo"));
  EXPECT_EQ(top[2]->menu(), nullptr) << "Info is a command without items";

  const auto items = [](QAction* menuAction) {
    QStringList list;
    for (QAction* a : menuAction->menu()->actions()) list << a->objectName() + QLatin1Char('=') + a->text();
    return list;
  };
  ASSERT_NE(top[0]->menu(), nullptr);
  EXPECT_EQ(top[0]->menu()->objectName(), QStringLiteral("MnuFile"));
  EXPECT_EQ(items(top[0]), (QStringList{QStringLiteral("MnuOpenKISSFile=Open KISS File"),
                                        QStringLiteral("MenuFileOpen=Open Text File"),
                                        QStringLiteral("MnuOpenSatnogs=Open SatNOGS Frames"),
                                        // An addition for long loads; Exit stays last.
                                        QStringLiteral("MnuCancelLoading=Cancel Loading"),
                                        QStringLiteral("MenuFileExit=Exit")}));
  ASSERT_NE(top[1]->menu(), nullptr);
  EXPECT_EQ(top[1]->menu()->objectName(), QStringLiteral("MnuSettings"));
  EXPECT_EQ(items(top[1]), (QStringList{QStringLiteral("WriteCSVFile=Write CSV File"),
                                        QStringLiteral("WriteTLMFile=Write TLM File"),
                                        QStringLiteral("WriteTableWithTimes=Write Table with Times")}));
  EXPECT_EQ(top[3]->text(), QStringLiteral("Live"));
  ASSERT_NE(top[3]->menu(), nullptr);
  EXPECT_EQ(top[3]->menu()->objectName(), QStringLiteral("MnuLive"));
  EXPECT_EQ(items(top[3]), (QStringList{QStringLiteral("MnuConnectKISSServer=Connect to KISS Server"),
                                        QStringLiteral("MnuDisconnect=Disconnect")}));
}

TEST_F(LayoutTest, ShowingLaysTheHiddenSnapshotSurfaceOverTheClientArea) {
  Window().show();
  QApplication::processEvents();
  QLabel* surface = Controls().SnapshotSurface;
  EXPECT_EQ(surface->geometry(), QRect(0, 0, 703, 457));
  EXPECT_EQ(surface->pixmap().size(), QSize(703, 457));
  EXPECT_TRUE(surface->isHidden());
}

TEST_F(LayoutTest, ExitClosesEveryWindow) {
  QWidget other;  // stands for the about window
  other.show();
  Window().show();
  QAction* exit = Window().findChild<QAction*>(QStringLiteral("MenuFileExit"));
  ASSERT_NE(exit, nullptr);
  exit->trigger();
  EXPECT_FALSE(Window().isVisible());
  EXPECT_FALSE(other.isVisible());
}

}  // namespace
}  // namespace bt::test
