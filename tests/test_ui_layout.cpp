// The main window as laid out at start: its frame, the controls of the layout table with
// their places, captions, colours and fonts, the menus, and the Exit command.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <set>
#include <string>

#include "input/read_sink.h"
#include "test_ui_fixture.h"
#include "ui/app_icon.h"
#include "ui/frame_log_view.h"
#include "ui/layout.h"
#include "ui/dialogs.h"
#include "ui/passes_window.h"
#include "ui/trends_window.h"
#include "ui/ui_support.h"
#include "ui/window_memory.h"

namespace bt::test {
namespace {

using LayoutTest = WindowTest;

// Like the fixture's FillRecords, but for any window, such as the second window of a run. The
// records get only a reception time and a callsign; every value keeps its default.
void FillRecordsOf(MainWindow& window, int count) {
  window.Records().Clear();
  for (int i = 1; i <= count; ++i) {
    TelemetryRecord r;
    r.RxTime = RxTimeFor(i);
    r.Callsign = "VZ4QLP";
    window.Records().Append(r);
  }
}

// Looks a control up among all the window's descendants by object name. It gives nullptr when no
// control has that name, which the callers assert against.
QWidget* Control(MainWindow& window, const char* name) {
  return window.findChild<QWidget*>(QLatin1String(name));
}

TEST_F(LayoutTest, WindowStartsAtItsSizeResizableWithGreyClientArea) {
  MainWindow& w = Window();
  EXPECT_EQ(w.objectName(), QStringLiteral("MainWindow"));
  EXPECT_EQ(w.windowTitle(), QStringLiteral("VALMORA-5 / TESK-RN4 Beacon Telemetry Decoder"));
  w.show();
  QApplication::processEvents();
  // The client area, below the menu bar, starts at 703 by 457 pixels.
  EXPECT_EQ(w.ClientArea()->size(), QSize(703, 457));
  // Differing minimum and maximum sizes mean the window can be resized; the fixed-size hint must
  // be absent too.
  EXPECT_NE(w.minimumSize(), w.maximumSize()) << "the user can resize the window";
  EXPECT_FALSE(w.windowFlags().testFlag(Qt::MSWindowsFixedSizeDialogHint));
  EXPECT_EQ(FillColour(&w), QColor(240, 240, 240));
  EXPECT_FALSE(w.windowIcon().isNull());

  // The icon drawn in code is 64 by 64 pixels with 24 bits per pixel, with no alpha channel.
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
  // Places are in pixels relative to the named parent. Selectors 0, 4 and 8 sit 232 pixels apart
  // across and 16 down. The chart inside its frame leaves 8 pixels each side: 8 + 673 + 8 = 689.
  // Several rows (FrameLog, FileList, LoadInfoLabel, SnapshotSurface) lie beyond the 703 by 457
  // client area at start.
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

// The window grows: the chart takes the extra room, right and down, the frame log the right
// half of the extra width; the controls above the chart stay, the status row stays under
// the chart. Back at its size, every control is where the table says.
TEST_F(LayoutTest, ALargerWindowGivesTheRoomToTheChartAndTheFrameLog) {
  MainWindow& w = Window();
  w.show();
  const auto place = [&](const char* name) { return Control(w, name)->geometry(); };
  const std::vector<const char*> fixed = {"ChannelSelector0", "ValueBox8", "UnitLabel8", "SatelliteLabel",
                                          "ObcTimeLabel", "RxTimeLabel", "RailIndicator5", "ModeLabel",
                                          "SnapshotButton"};
  std::vector<QRect> before;
  for (const char* name : fixed) before.push_back(place(name));
  // resize sets the whole window, menu bar included, so its height is added to reach the client
  // size wanted.
  const int menu = w.menuBar()->height();

  // 703 + 1200 = 1903 across and 457 + 600 = 1057 down.
  w.resize(1903, 1057 + menu);  // 1200 and 600 pixels more
  QApplication::processEvents();
  ASSERT_EQ(w.ClientArea()->size(), QSize(1903, 1057));
  for (std::size_t i = 0; i < fixed.size(); ++i) {
    // The snapshot button keeps its size but moves down with the status row, as checked below.
    if (std::string_view(fixed[i]) == "SnapshotButton") continue;
    EXPECT_EQ(place(fixed[i]), before[i]) << fixed[i];
  }
  // The chart frame takes all 600 extra pixels of height but only 600 of the 1200 extra width. The
  // other 600 go to the frame log.
  EXPECT_EQ(place("ChartFrame"), QRect(8, 104, 689 + 600, 313 + 600));
  EXPECT_EQ(place("ChannelChart"), QRect(8, 16, 673 + 600, 289 + 600));
  EXPECT_EQ(place("SnapshotButton"), QRect(8, 424 + 600, 33, 21));
  EXPECT_EQ(place("StatusLine"), QRect(48, 424 + 600, 489 + 600, 19));
  EXPECT_EQ(place("RecordSelector"), QRect(616 + 600, 424 + 600, 81, 25));
  // The frame log starts at 703 + 600 = 1303. It is 600 - 8 = 592 wide and 1057 - 16 = 1041 high,
  // which leaves 8-pixel margins.
  EXPECT_EQ(place("FrameLog"), QRect(703 + 600, 8, 600 - 8, 1057 - 16));
  EXPECT_TRUE(Control(w, "FrameLog")->isVisible());
  EXPECT_GE(place("FileList").left(), 1903) << "the file list stays out of sight";
  EXPECT_GE(place("LoadInfoLabel").top(), 1057) << "the load label stays out of sight";

  // Back at the start size every control matches its table place, so the layout is worked out from
  // the table each time rather than shifted by the resizes before.
  w.resize(703, 457 + menu);
  QApplication::processEvents();
  for (const ControlRow& row : LayoutTable()) {
    // The snapshot surface is placed over the whole client area at each resize, not at its table
    // place.
    if (row.name == "SnapshotSurface") continue;  // laid over the client area at each resize
    EXPECT_EQ(Control(w, std::string(row.name).c_str())->geometry(), TableGeometry(row.name)) << row.name;
  }
}

// At its size the window is drawn as before it could grow: the screenshot tool's picture
// of a sample log, pixel for pixel, equals the one the fixed-size window drew
// (tests/data/window_at_its_size.png, drawn by that build's tool the same way).
TEST(WindowPicture, AtItsSizeItIsTheSameAsBefore) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString picture = folder.filePath(QStringLiteral("window.png"));
  QProcess tool;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // The offscreen platform lets the tool draw without a display. The per-user config location
  // points at the empty temporary folder, so no remembered window state from elsewhere is read.
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.path());
  // Without a scale factor, the picture is drawn at one device pixel per pixel, as the stored
  // picture was.
  environment.remove(QStringLiteral("QT_SCALE_FACTOR"));
  tool.setProcessEnvironment(environment);
  // The sample log is named relative to the samples folder.
  tool.setWorkingDirectory(QStringLiteral(BT_SAMPLES_DIR));
  tool.start(QStringLiteral(BT_UI_SCREENSHOT), {picture, QStringLiteral("kiss_two_passes.kss"), QStringLiteral("light")});
  ASSERT_TRUE(tool.waitForFinished(60000));
  ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
  const QImage now(picture);
  const QImage before(QStringLiteral(BT_TEST_DATA_DIR "/window_at_its_size.png"));
  ASSERT_FALSE(before.isNull());
  ASSERT_EQ(now.size(), before.size());
  // Both pictures are brought to one format so only pixel colours are compared, not how they are
  // stored.
  EXPECT_TRUE(now.convertToFormat(QImage::Format_RGB32) == before.convertToFormat(QImage::Format_RGB32))
      << "the window at its size differs from its picture before; see " << picture.toStdString();
  // On failure the temporary folder is kept so the picture named in the message can be inspected.
  if (HasFailure()) folder.setAutoRemove(false);
}

// The next run finds the window's size and place, the Trends and Passes windows' places,
// the folder each Open command last used and the chart's channel as this one left them.
TEST_F(LayoutTest, TheNextRunRemembersPlacesFoldersAndTheChartsChannel) {
  QRect trendsPlace;
  QRect passesPlace;
  QPoint mainPlace;
  {
    MainWindow first(folder_.path());
    first.show();
    first.resize(760, 520);
    first.move(10, 20);
    first.findChild<QAction*>(QStringLiteral("MnuTrends"))->trigger();
    first.Trends()->setGeometry(100, 90, 500, 460);
    first.findChild<QAction*>(QStringLiteral("MnuPasses"))->trigger();
    first.Passes()->setGeometry(120, 110, 520, 310);
    // Clicking selector 4 makes channel 4 the charted one.
    first.Controls().ChannelSelector[4]->click();
    QApplication::processEvents();
    // The places are read back after events are processed, because the platform may change what
    // was asked for.
    trendsPlace = first.Trends()->geometry();
    passesPlace = first.Passes()->geometry();
    mainPlace = first.pos();
    first.close();
  }
  const QString logs = folder_.filePath(QStringLiteral("logs"));
  ASSERT_TRUE(QDir().mkpath(logs));
  // The folder for text logs is remembered directly, not through a dialog. The second window must
  // then offer it.
  RememberFolder(LogKind::Text, logs);

  MainWindow second(folder_.path());
  // The size must match exactly, while the position may be off by up to 4 pixels in x and y
  // together.
  EXPECT_EQ(second.size(), QSize(760, 520));
  // The platform may put a frame's few pixels between the place asked for and the one given.
  EXPECT_LE((second.pos() - mainPlace).manhattanLength(), 4) << second.pos().x() << "," << second.pos().y();
  second.findChild<QAction*>(QStringLiteral("MnuTrends"))->trigger();
  EXPECT_EQ(second.Trends()->size(), trendsPlace.size());
  EXPECT_LE((second.Trends()->pos() - trendsPlace.topLeft()).manhattanLength(), 4);
  second.findChild<QAction*>(QStringLiteral("MnuPasses"))->trigger();
  EXPECT_EQ(second.Passes()->size(), passesPlace.size());
  EXPECT_LE((second.Passes()->pos() - passesPlace.topLeft()).manhattanLength(), 4);
  QFileDialog dialog;
  // The dialog is prepared as Open Text File prepares it, so its start folder shows what was
  // remembered.
  PrepareOpenDialog(dialog, LogKind::Text);
  EXPECT_EQ(dialog.directory().absolutePath(), logs);
  FillRecordsOf(second, 3);
  second.RefreshAfterLoad();
  // The remembered channel 4 shows once a load refreshes the window; at start the selected channel
  // is 0.
  EXPECT_EQ(second.SelectedChannel(), 4);
}

TEST_F(LayoutTest, TableNamesAreUniqueParentsComeFirstAndPlacesArePixelExact) {
  std::set<std::string_view> seen;
  for (const ControlRow& row : LayoutTable()) {
    SCOPED_TRACE(std::string(row.name));
    // insert reports false for a name already seen.
    EXPECT_TRUE(seen.insert(row.name).second) << "name used twice";
    if (!row.parent.empty()) {
      // A parent must appear in an earlier row, so a control can be made after its parent.
      EXPECT_TRUE(seen.count(row.parent)) << "parent must come before its children";
    }
    // Each of left, top, width and height must be a whole number of pixels once converted from
    // twips, so the places in pixels are exact.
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
  // Beyond matching the table, the first channel's unit label must be empty.
  EXPECT_TRUE(c.UnitLabel[0]->text().isEmpty());
  for (int k = 0; k < kRailCount; ++k) {
    auto* caption = Window().findChild<QLabel*>(QStringLiteral("RailCaption%1").arg(k));
    ASSERT_NE(caption, nullptr);
    // Captions count from 1: caption k reads "R" followed by k + 1.
    EXPECT_EQ(caption->text(), QStringLiteral("R%1").arg(k + 1));
  }
  EXPECT_EQ(Window().findChild<QLabel*>(QStringLiteral("ObcTimeCaption"))->text(), QStringLiteral("OBC Time"));
  EXPECT_EQ(Window().findChild<QLabel*>(QStringLiteral("RxTimeCaption"))->text(), QStringLiteral("RX Time"));
  EXPECT_EQ(c.LoadInfoLabel->text(), QStringLiteral("Label1"));
  EXPECT_TRUE(c.ChartFrame->title().isEmpty());
  EXPECT_EQ(Window().Chart().Widget()->toolTip(), QStringLiteral("graphical value"));
  EXPECT_EQ(c.BarChartToggle->text(), QStringLiteral("B"));
  // The bar chart toggle starts checked.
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
  EXPECT_TRUE(c.FrameLog->Text().isEmpty());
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
  // The record counter's text takes the window's button text colour, not a fixed colour.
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
  // The frame log's base is not the window grey.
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
    // QFontInfo gives the family actually used, so a missing font fails here rather than being
    // replaced without notice.
    EXPECT_EQ(QFontInfo(font).family(), QLatin1String(c.family)) << "is fonts-liberation installed?";
    // The sizes are the exact fractional point sizes 9.75 and 8.25.
    EXPECT_DOUBLE_EQ(font.pointSizeF(), c.points);
    EXPECT_EQ(font.bold(), c.bold);
  }
}

// A caption as the menu shows it, and its Alt letter ('-' for none): "&" only underlines
// the letter after it.
QString Shown(const QAction* action) {
  const QString text = action->text();
  QString shown;
  for (qsizetype i = 0; i < text.size(); ++i) {
    // '&' is dropped and the next character is kept as it stands, so "&&" shows one '&'. A '&' at
    // the very end is kept.
    if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
    shown.append(text[i]);
  }
  // mnemonic gives the Alt shortcut for the marked letter. Its key code for a letter is the
  // uppercase character, which is shown after the '/'.
  const QKeySequence letter = QKeySequence::mnemonic(text);
  return shown + QLatin1Char('/') +
         (letter.isEmpty() ? QStringLiteral("-") : QString(QChar(letter[0].key())));
}

TEST_F(LayoutTest, MenusHoldExactlyTheirCommands) {
  QMenuBar* bar = Window().menuBar();
  const QList<QAction*> top = bar->actions();
  // Five entries: File, TLM File, the Info command, Live and View.
  ASSERT_EQ(top.size(), 5);
  EXPECT_EQ(Shown(top[0]), QStringLiteral("File/F"));
  EXPECT_EQ(Shown(top[1]), QStringLiteral("TLM File/T"));
  EXPECT_EQ(Shown(top[2]), QStringLiteral("Info/I"));
  EXPECT_EQ(top[2]->objectName(), QStringLiteral("MnuInfo"));
  EXPECT_EQ(top[2]->menu(), nullptr) << "Info is a command without items";

  const auto items = [](QAction* menuAction) {
    QStringList list;
    for (QAction* a : menuAction->menu()->actions()) {
      // A shortcut, when there is one, follows the caption after a space, as in "Ctrl+O".
      list << a->objectName() + QLatin1Char('=') + Shown(a) +
                  (a->shortcut().isEmpty() ? QString() : QLatin1Char(' ') + a->shortcut().toString());
    }
    return list;
  };
  ASSERT_NE(top[0]->menu(), nullptr);
  EXPECT_EQ(top[0]->menu()->objectName(), QStringLiteral("MnuFile"));
  EXPECT_EQ(items(top[0]), (QStringList{QStringLiteral("MnuOpenKISSFile=Open KISS File/O Ctrl+O"),
                                        QStringLiteral("MenuFileOpen=Open Text File/T"),
                                        QStringLiteral("MnuOpenSatnogs=Open SatNOGS Frames/S"),
                                        QStringLiteral("MnuOpenArchive=Open from Archive…/A"),
                                        QStringLiteral("MnuLoadOrbitalElements=Load Orbital Elements…/E"),
                                        QStringLiteral("MnuStoreInArchive=Store Loaded Logs in Archive/L"),
                                        // Additions (long loads, telemetry servers); Exit stays last.
                                        QStringLiteral("MnuCancelLoading=Cancel Loading/C Esc"),
                                        QStringLiteral("MnuSendLoadedLogs=Send Loaded Logs to Telemetry Servers/N"),
                                        QStringLiteral("MenuFileExit=Exit/X Ctrl+Q")}));
  ASSERT_NE(top[1]->menu(), nullptr);
  EXPECT_EQ(top[1]->menu()->objectName(), QStringLiteral("MnuSettings"));
  // The menu captioned TLM File has the object name MnuSettings and holds the three write
  // commands.
  EXPECT_EQ(items(top[1]), (QStringList{QStringLiteral("WriteCSVFile=Write CSV File/C"),
                                        QStringLiteral("WriteTLMFile=Write TLM File/L"),
                                        QStringLiteral("WriteTableWithTimes=Write Table with Times/T")}));
  EXPECT_EQ(Shown(top[3]), QStringLiteral("Live/L"));
  ASSERT_NE(top[3]->menu(), nullptr);
  EXPECT_EQ(top[3]->menu()->objectName(), QStringLiteral("MnuLive"));
  EXPECT_EQ(items(top[3]), (QStringList{QStringLiteral("MnuConnectKISSServer=Connect to KISS Server/C"),
                                        QStringLiteral("MnuDisconnect=Disconnect/D"),
                                        QStringLiteral("MnuStoreLiveInArchive=Store in Archive/S"),
                                        QStringLiteral("MnuFollowArchive=Follow Archive/F")}));
  EXPECT_EQ(Shown(top[4]), QStringLiteral("View/V"));
  ASSERT_NE(top[4]->menu(), nullptr);
  EXPECT_EQ(items(top[4]), (QStringList{QStringLiteral("MnuTrends=Trends/T"), QStringLiteral("MnuPasses=Passes/P"),
                                        QStringLiteral("MnuLimitEvents=Limit Events/L"),
                                        QStringLiteral("MnuUpcomingPasses=Upcoming Passes/U")}));
}

TEST_F(LayoutTest, ShowingLaysTheHiddenSnapshotSurfaceOverTheClientArea) {
  Window().show();
  QApplication::processEvents();
  QLabel* surface = Controls().SnapshotSurface;
  // On show, the hidden surface covers the whole client area from its corner. It holds a picture
  // of the same 703 by 457 size.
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
  // Exit also hides a top-level widget that has nothing to do with the main window.
  exit->trigger();
  EXPECT_FALSE(Window().isVisible());
  EXPECT_FALSE(other.isVisible());
}

// The lines of a frame log as the model should hold them: without their CR LF.
QStringList BufferLines(const FrameLogBuffer& log) {
  // The log ends with CR LF, so splitting leaves an empty last piece, which is removed. For
  // example, "a\r\nb\r\n" gives ["a", "b"].
  QStringList lines = Latin1Text(log.text).split(QStringLiteral("\r\n"));
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

QStringList ModelRows(const FrameLogModel& model) {
  QStringList rows;
  for (int row = 0; row < model.rowCount(); ++row) {
    // The display data of each row must equal Line for that row, so the view and the test see the
    // same text.
    EXPECT_EQ(model.data(model.index(row)).toString(), model.Line(row));
    rows.append(model.Line(row));
  }
  return rows;
}

// The model follows a small log through growth and through the drops of its oldest lines,
// taken after each line, after a few, and after so many that nothing shown is left. Its
// rows are always the log's lines; it inserts only the rows of new lines, removes only
// dropped ones, and never resets for the log it shows.
TEST(FrameLogModel, RowsAreTheLogsLinesThroughAppendsAndDrops) {
  struct Case {
    const char* name;
    int linesPerSync;
  };
  // The cap of 300 bytes is far below 200 lines of up to 30 bytes, so drops happen. Forty lines
  // average more than 300 bytes, so between syncs in the last case every line shown can be
  // dropped.
  for (const Case c : {Case{"every line", 1}, Case{"every 7 lines", 7}, Case{"past a whole wrap", 40}}) {
    SCOPED_TRACE(c.name);
    FrameLogBuffer log;
    log.cap = 300;
    FrameLogModel model;
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    int inserted = 0;
    int removed = 0;
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int last) {
      inserted += last - first + 1;
    });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&](const QModelIndex&, int first, int last) {
      EXPECT_EQ(first, 0) << "only the oldest rows go";
      removed += last - first + 1;
    });
    std::uint64_t droppedBefore = 0;
    int linesBefore = 0;
    int appended = 0;
    for (int i = 0; i < 200; ++i) {
      // Line i + 1 holds (i * 7) % 23 letters; for i = 3 that is "4 | " with 21 letters, 27 bytes
      // with its CR LF.
      log.Append(std::to_string(i + 1) + " | " + std::string(static_cast<std::size_t>(i * 7 % 23), 'A') + "\r\n");
      ++appended;
      if (appended % c.linesPerSync != 0) continue;
      // Whether a drop happened is read before Sync, from the change in the log's dropped counter.
      const bool dropped = log.dropped != droppedBefore;
      // The counters are cleared so they count only what this Sync signals.
      inserted = 0;
      removed = 0;
      model.Sync(log);
      const QStringList lines = BufferLines(log);
      ASSERT_EQ(ModelRows(model), lines) << "after line " << i;
      if (!dropped) {
        EXPECT_EQ(removed, 0);
        // Without a drop, exactly the lines appended since the last sync are inserted.
        EXPECT_EQ(inserted, c.linesPerSync);
      }
      // The rows before, less those removed, plus those inserted must equal the rows now held.
      EXPECT_EQ(linesBefore - removed + inserted, lines.size());
      EXPECT_EQ(model.Text(), Latin1Text(log.text).remove(QLatin1Char('\r')));
      droppedBefore = log.dropped;
      linesBefore = static_cast<int>(lines.size());
    }
    EXPECT_GT(log.dropped, 0u);
    // The model never resets, since it is always the same log.
    EXPECT_EQ(resets.count(), 0);
  }
}

// A line longer than a quarter of the cap is kept only in part: the first row is then its
// tail. A log that is not the one shown (another, or an empty new one) is taken anew.
TEST(FrameLogModel, KeepsAnOverlongLinesTailAndTakesAnotherLogAnew) {
  FrameLogBuffer log;
  log.cap = 100;
  FrameLogModel model;
  log.Append("1 | AA\r\n");
  model.Sync(log);
  // This line is 97 bytes, more than a quarter of the 100-byte cap.
  log.Append("90 | " + std::string(90, 'B') + "\r\n");
  model.Sync(log);
  EXPECT_EQ(ModelRows(model), BufferLines(log));
  log.Append("3 | CC\r\n");
  // After the next line the log no longer starts with the long line's head, so its first row is a
  // tail.
  ASSERT_NE(log.text.substr(0, 2), "90");
  model.Sync(log);
  EXPECT_EQ(ModelRows(model), BufferLines(log));
  // The widest row is the long line's remaining tail.
  EXPECT_EQ(model.Widest(), static_cast<std::size_t>(BufferLines(log).first().size()));

  FrameLogBuffer other;
  other.Append("5 | 0102030405\r\n");
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  // A different log is taken anew with one reset, not with inserts and removes.
  model.Sync(other);
  EXPECT_EQ(resets.count(), 1);
  EXPECT_EQ(ModelRows(model), QStringList{QStringLiteral("5 | 0102030405")});
  // An empty new log leaves no rows.
  model.Sync(FrameLogBuffer{});
  EXPECT_EQ(model.rowCount(), 0);
}

// The view shows the end while its scroll bar stands there, and keeps the lines a user
// scrolled back to in view while newer ones come and older ones go.
TEST(FrameLogView, FollowsTheEndUnlessScrolledBack) {
  FrameLogView view;
  view.resize(300, 200);
  view.show();
  FrameLogBuffer log;
  log.cap = 4000;
  const auto add = [&log](int from, int count) {
    for (int i = from; i < from + count; ++i) log.Append(std::to_string(i) + " | 0A0B\r\n");
  };
  // 100 lines fill more than the 200-pixel view, so the scroll bar has room and starts at its end.
  add(0, 100);
  view.Show(log);
  QScrollBar* bar = view.verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
  add(100, 200);  // 300 lines: still within the cap
  view.Show(log);
  ASSERT_EQ(log.dropped, 0u);
  EXPECT_EQ(bar->value(), bar->maximum());
  // The bar counts rows: its maximum is the row count less the rows one page shows.
  EXPECT_EQ(view.Model().rowCount() - bar->maximum(), bar->pageStep());

  // Scrolling back 10 rows from the end leaves the end.
  bar->setValue(bar->maximum() - 10);
  const QString shownFirst = view.Model().Line(bar->value());
  // 60 more lines of 12 bytes bring the text to 4210 bytes, over the cap, so the oldest go.
  add(300, 60);  // the log drops its oldest lines, but not the ones in view
  ASSERT_GT(log.dropped, 0u);
  view.Show(log);
  ASSERT_LT(bar->value(), bar->maximum());
  // The bar's value moves down by the rows dropped, so the same line stays at the top.
  EXPECT_EQ(view.Model().Line(bar->value()), shownFirst);
  EXPECT_EQ(view.Text(), Latin1Text(log.text).remove(QLatin1Char('\r')));
}

}  // namespace
}  // namespace bt::test
