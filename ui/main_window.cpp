#include "ui/main_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/empty_load.h"
#include "core/settings.h"
#include "export/sids_queue.h"
#include "ui/app_icon.h"
#include "ui/archive_commands.h"
#include "ui/frame_log_view.h"
#include "ui/layout.h"
#include "ui/live_attention.h"
#include "ui/live_connection.h"
#include "ui/load_controller.h"
#include "ui/chart_view.h"
#include "ui/live_view.h"
#include "ui/orbit_commands.h"
#include "ui/passes_window.h"
#include "ui/limit_events_window.h"
#include "ui/record_view.h"
#include "ui/sids_relay.h"
#include "ui/trends_window.h"
#include "ui/ui_support.h"
#include "ui/user_folders.h"
#include "ui/window_memory.h"

namespace bt {
namespace {

constexpr int kClientWidth = kSpecifiedClientWidth;
constexpr int kClientHeight = kSpecifiedClientHeight;
const QColor kWindowBackground(240, 240, 240);

template <class T>
T* Find(const QHash<QString, QWidget*>& controls, const QString& name) {
  auto* widget = qobject_cast<T*>(controls.value(name));
  if (widget == nullptr) qFatal("the layout has no control %s of the expected kind", qPrintable(name));
  return widget;
}

QString Indexed(QLatin1String name, int index) { return name + QString::number(index); }

}  // namespace

MainWindow::MainWindow(const QString& programFolder, QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("MainWindow"));
  setWindowTitle(QStringLiteral("VALMORA-5 / TESK-RN4 Beacon Telemetry Decoder"));
  setWindowIcon(AppIcon());
  setFont(DialogFont());
  // The window keeps its grey under any theme, and so the text on it must keep dark: a
  // dark theme's light text would vanish on it. The menu bar follows the window.
  setPalette(PaletteOn(kWindowBackground));
  setAutoFillBackground(true);

  // The client area grows with the window; on a screen too small for its smallest layout
  // it scrolls, while the menu bar above it stays in sight.
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("ClientScroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  auto* client = new QWidget;
  client->setObjectName(QStringLiteral("ClientArea"));
  client->setMinimumSize(kSmallestClientWidth, kSmallestClientHeight);
  scroll->setWidget(client);
  setCentralWidget(scroll);
  // At its size from the start: the parts that fit texts into what shows of a control read
  // the client area's width before the window is first shown.
  client->resize(kClientWidth, kClientHeight);
  client_ = client;
  laidOut_ = BuildControls(client, chart_.Widget());
  TakeControls(laidOut_);
  client->installEventFilter(this);
  archive_ = std::make_unique<ArchiveCommands>(*this);
  BuildMenus();
  resize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());

  // Start-up, in this order; nothing is loaded until the user opens a log.
  const QString folder = programFolder.isEmpty() ? QCoreApplication::applicationDirPath() : programFolder;
  ApplyChannelLabels();
  ReadSettings(folder);
  PrepareSnapshotSurface();
  CentreOnScreen();
  if (!RestorePlace(*this, objectName())) FitToScreen();

  ChooseLogFiles = [this](LogKind kind) { return RunOpenDialog(this, kind); };
  ShowMessage = [this](const MessageBoxRequest& request) { RunMessageBox(this, request); };
  StartLiveView();
  WireLoading();
  archive_->UpdateEnabled();
}

// The about window has no parent, so that it stays independent of this one; it goes with
// the program's main window all the same.
MainWindow::~MainWindow() {
  // A live connection ends normally and its recording is synced, without a last refresh
  // of widgets on their way out.
  live_->blockSignals(true);
  live_->Stop();
  archive_.reset();  // its workers end before the state they report to
  loader_.reset();  // stops and joins the worker before the state it writes goes
  delete aboutWindow_;
}

void MainWindow::TakeControls(const QHash<QString, QWidget*>& controls) {
  MainControls& c = controls_;
  for (int k = 0; k < kChannelCount; ++k) {
    const auto i = static_cast<std::size_t>(k);
    c.ChannelSelector[i] = Find<QRadioButton>(controls, Indexed(QLatin1String("ChannelSelector"), k));
    c.ValueBox[i] = Find<QLineEdit>(controls, Indexed(QLatin1String("ValueBox"), k));
    c.UnitLabel[i] = Find<QLabel>(controls, Indexed(QLatin1String("UnitLabel"), k));
  }
  for (int k = 0; k < kRailCount; ++k) {
    c.RailIndicator[static_cast<std::size_t>(k)] = Find<QFrame>(controls, Indexed(QLatin1String("RailIndicator"), k));
    // Named by their caption, and "on" or "off" once a record is shown.
    c.RailIndicator[static_cast<std::size_t>(k)]->setAccessibleName(Indexed(QLatin1String("R"), k + 1));
  }
  c.ChannelGroup = c.ChannelSelector[0]->group();
  c.SatelliteLabel = Find<QLabel>(controls, QStringLiteral("SatelliteLabel"));
  c.ObcTimeLabel = Find<QLabel>(controls, QStringLiteral("ObcTimeLabel"));
  c.RxTimeLabel = Find<QLabel>(controls, QStringLiteral("RxTimeLabel"));
  c.ModeLabel = Find<QLabel>(controls, QStringLiteral("ModeLabel"));
  c.ChartFrame = Find<QGroupBox>(controls, QStringLiteral("ChartFrame"));
  c.BarChartToggle = Find<QCheckBox>(controls, QStringLiteral("BarChartToggle"));
  c.SnapshotButton = Find<QPushButton>(controls, QStringLiteral("SnapshotButton"));
  c.StatusLine = Find<QLineEdit>(controls, QStringLiteral("StatusLine"));
  c.RecordCounter = Find<QLineEdit>(controls, QStringLiteral("RecordCounter"));
  c.RecordSelector = Find<QScrollBar>(controls, QStringLiteral("RecordSelector"));
  c.FrameLog = Find<FrameLogView>(controls, QStringLiteral("FrameLog"));
  c.FileList = Find<QListWidget>(controls, QStringLiteral("FileList"));
  c.LoadInfoLabel = Find<QLabel>(controls, QStringLiteral("LoadInfoLabel"));
  c.SnapshotSurface = Find<QLabel>(controls, QStringLiteral("SnapshotSurface"));
  c.LoadProgress = Find<QProgressBar>(controls, QStringLiteral("LoadProgress"));
  // A part of its own beside the live status; found by findChild where it is wired.
  new LiveAttention(Find<QLabel>(controls, QStringLiteral("LastBeaconLabel")), this);
  sids_ = new SidsRelay(this);
  connect(sids_, &SidsRelay::Told, c.StatusLine, &QLineEdit::setText);
  auto* sidsWaitLabel = Find<QLabel>(controls, QStringLiteral("SidsWaitLabel"));
  sidsWaitLabel->hide();
  connect(sids_, &SidsRelay::WaitingChanged, sidsWaitLabel, [sidsWaitLabel](const QString& text) {
    sidsWaitLabel->setText(text);
    sidsWaitLabel->setVisible(!text.isEmpty());
  });
  orbit_ = new OrbitCommands(this, Find<QLabel>(controls, QStringLiteral("OrbitLine")));
  WireOrbit();

  c.BarChartToggle->raise();  // in front of the chart's lower right corner
  // The box is only 25 pixels wide: a narrow gap keeps its "B" whole.
  c.BarChartToggle->setStyleSheet(QStringLiteral("QCheckBox { spacing: 2px; }"));
  recordView_ = std::make_unique<RecordView>(c, limits_);
  chartView_ = std::make_unique<ChartView>(c, chart_, limits_);
  // A row of the chart stands for the record of that number: a click shows it, and the
  // tool tip tells it as the record view would, with its unit.
  chart_.RowClicked = [this](int row) { controls_.RecordSelector->setValue(row); };
  chart_.RowToolTip = [this](int row) { return chartView_->RowToolTip(row, ShownRecords()); };
  chart_.ShownRow = [this] { return controls_.RecordSelector->value(); };

  connect(c.RecordSelector, &QScrollBar::valueChanged, this, &MainWindow::HScroll1_Change);
  connect(c.ChannelGroup, &QButtonGroup::idClicked, this, &MainWindow::Option1_Click);
  connect(c.ChannelGroup, &QButtonGroup::idClicked, this, [](int channel) { RememberChannel(channel); });
  connect(c.BarChartToggle, &QCheckBox::clicked, this, &MainWindow::BarChartToggle_Click);
  connect(c.SnapshotButton, &QPushButton::clicked, this, &MainWindow::TakeSnapshot);
}

void MainWindow::BuildMenus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("MenuBar"));
  // Captions carry their Alt letter ("&"): the letter is underlined, the text stays.
  const auto addItem = [this](QMenu* menu, const char* name, const QString& caption, void (MainWindow::*slot)()) {
    QAction* action = menu->addAction(caption);
    action->setObjectName(QLatin1String(name));
    connect(action, &QAction::triggered, this, slot);
  };

  QMenu* file = bar->addMenu(QStringLiteral("&File"));
  file->setObjectName(QStringLiteral("MnuFile"));
  addItem(file, "MnuOpenKISSFile", QStringLiteral("&Open KISS File"), &MainWindow::MnuOpenKISSFile_Click);
  file->actions().constLast()->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  addItem(file, "MenuFileOpen", QStringLiteral("Open &Text File"), &MainWindow::MenuFileOpen_Click);
  addItem(file, "MnuOpenSatnogs", QStringLiteral("Open &SatNOGS Frames"), &MainWindow::MnuOpenSatnogs_Click);
  archive_->AddFileItems(file);
  orbit_->AddFileItem(file, findChild<QAction*>(QStringLiteral("MnuOpenArchive")));
  // An addition for long loads, before Exit, which stays last; it acts only during a load.
  addItem(file, "MnuCancelLoading", QStringLiteral("&Cancel Loading"), &MainWindow::CancelLoading);
  cancelLoadingAction_ = file->actions().constLast();
  cancelLoadingAction_->setShortcut(QKeySequence(Qt::Key_Escape));
  cancelLoadingAction_->setEnabled(false);
  addItem(file, "MnuSendLoadedLogs", QStringLiteral("Se&nd Loaded Logs to Telemetry Servers"),
          &MainWindow::MnuSendLoadedLogs_Click);
  addItem(file, "MenuFileExit", QStringLiteral("E&xit"), &MainWindow::MenuFileExit_Click);
  file->actions().constLast()->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

  QMenu* tlm = bar->addMenu(QStringLiteral("&TLM File"));
  tlm->setObjectName(QStringLiteral("MnuSettings"));
  addItem(tlm, "WriteCSVFile", QStringLiteral("Write &CSV File"), &MainWindow::WriteCSVFile_Click);
  addItem(tlm, "WriteTLMFile", QStringLiteral("Write T&LM File"), &MainWindow::WriteTLMFile_Click);
  addItem(tlm, "WriteTableWithTimes", QStringLiteral("Write &Table with Times"), &MainWindow::WriteTableWithTimes_Click);

  // A command on the bar itself, without items.
  QAction* info = bar->addAction(QStringLiteral("&Info"));
  info->setObjectName(QStringLiteral("MnuInfo"));
  connect(info, &QAction::triggered, this, &MainWindow::MnuInfo_Click);

  BuildLiveMenu(bar);
  AddViewMenu(bar);

  // F10 opens the first menu, as on most desktops; the arrow keys go on from there.
  auto* openMenus = new QAction(this);
  openMenus->setObjectName(QStringLiteral("OpenMenuBar"));
  openMenus->setShortcut(QKeySequence(Qt::Key_F10));
  addAction(openMenus);
  connect(openMenus, &QAction::triggered, bar, [bar] {
    if (!bar->actions().isEmpty()) bar->setActiveAction(bar->actions().constFirst());
  });
}

void MainWindow::ApplyChannelLabels() {
  for (int k = 0; k < kChannelCount; ++k) {
    const ChannelInfo& channel = ChannelTable[static_cast<std::size_t>(k)];
    controls_.ChannelSelector[static_cast<std::size_t>(k)]->setText(Latin1Text(channel.name));
    controls_.ValueBox[static_cast<std::size_t>(k)]->setAccessibleName(Latin1Text(channel.name) + QStringLiteral(" value"));
    // Channel 0 has no unit; its label keeps the empty caption of the layout.
    if (k > 0) controls_.UnitLabel[static_cast<std::size_t>(k)]->setText(Latin1Text(channel.unit));
  }
}

void MainWindow::ReadSettings(const QString& programFolder) {
  std::vector<std::string> folders;
  for (const QString& folder : SettingsFolders(programFolder)) folders.push_back(PathBytes(folder));
  const std::optional<std::string> path = FindSettingsFile(folders);
  const Settings settings = path ? ReadSettingsFile(*path) : Settings{};
  if (!settings.refused.empty()) {
    TellOnStandardError(*path + ": " + settings.refused);
    controls_.StatusLine->setText(Latin1Text(std::string(kSettingsFileName) + ": " + settings.refused));
  }
  // Only without IMAGE_PATH is the default worked out, which may create the pictures folder.
  imageFolder_ =
      settings.imageFolder ? *settings.imageFolder : PathBytes(DefaultImageFolder(programFolder) + QDir::separator());
  if (settings.snapshotButtonVisible) controls_.SnapshotButton->setVisible(*settings.snapshotButtonVisible);
  if (settings.kissServer) kissServer_ = Latin1Text(*settings.kissServer);
  archive_->Configure(settings.archive.value_or(std::string()), settings.stationCallsign.value_or(std::string()));
  if (settings.notifications) findChild<LiveAttention*>()->SetNotificationsEnabled(*settings.notifications);
  passGapMinutes_ = settings.passGapMinutes.value_or(kDefaultPassGapMinutes);
  orbit_->Configure(settings, path ? *path : std::string());
  // Sending starts now, with whatever an earlier run left waiting.
  sids_->Configure(settings, path ? *path : std::string(kSettingsFileName), DefaultSidsQueueFolder());

  // limits.ini is looked for as conf.ini is, on its own: either may be anywhere.
  if (const std::optional<std::string> limitsPath = FindConfigFile(folders, kLimitsFileName)) {
    const LimitsFile limits = ReadLimitsFile(*limitsPath);
    limits_ = limits.limits;
    // Every bad line on standard error; the status line sums them up, told once, until the
    // next message replaces it.
    for (const std::string& line : LimitsProblemLines(limits.problems)) TellOnStandardError(*limitsPath + ": " + line);
    if (!limits.refused.empty()) {
      const std::string text = *limitsPath + ": " + limits.refused;
      TellOnStandardError(text);
      controls_.StatusLine->setText(Latin1Text(std::string(kLimitsFileName) + ": " + limits.refused));
    } else if (!limits.problems.empty()) {
      controls_.StatusLine->setText(Latin1Text(LimitsProblemsText(limits.problems)));
    }
  }
  findChild<LiveAttention*>()->SetLimits(limits_);
}

void MainWindow::PrepareSnapshotSurface() {
  QLabel* surface = controls_.SnapshotSurface;
  surface->hide();
  surface->setScaledContents(false);
  surface->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void MainWindow::resizeEvent(QResizeEvent* event) { QMainWindow::resizeEvent(event); }

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == client_ && event->type() == QEvent::Resize) ClientResized();
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::FitToScreen() {
  const QScreen* target = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
  if (target == nullptr) return;
  const QRect available = target->availableGeometry();
  // The window's frame is known only once shown; what it takes now is left out.
  const QSize frame = frameGeometry().size() - size();
  const QSize fitted = size().boundedTo(available.size() - frame);
  if (fitted == size()) return;
  resize(fitted);
  move(available.topLeft());
}

void MainWindow::ClientResized() {
  LayOutForSize(laidOut_, client_->width(), client_->height());
  // The snapshot surface covers the client area, with a picture of the same size.
  QLabel* surface = controls_.SnapshotSurface;
  const QSize size = client_->size();
  surface->setGeometry(0, 0, size.width(), size.height());
  if (surface->pixmap().size() != size) {
    QPixmap picture(size);
    picture.fill(kWindowBackground);
    surface->setPixmap(picture);
  }
}

void MainWindow::CentreOnScreen() {
  const QScreen* target = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
  if (target == nullptr) return;
  QRect frame = frameGeometry();
  frame.moveCenter(target->availableGeometry().center());
  move(frame.topLeft());
}

void MainWindow::MenuFileExit_Click() {
  DisconnectLive();
  // A load is stopped first; the program ends once its worker has let go.
  if (Loading()) {
    CancelLoading();
    WaitForLoad();
  }
  // Every window of the program closes, and the program ends at once.
  QApplication::closeAllWindows();
  QCoreApplication::quit();
}


// ---- The parts: record view and chart view ---------------------------------------------

void MainWindow::HScroll1_Change() {
  recordView_->ShowSelected(ShownRecords());
  ShowOrbitContext(controls_.RecordSelector->value());
  chartView_->MarkRecord(controls_.RecordSelector->value());
  if (trendsWindow_ != nullptr) trendsWindow_->ShowCursor(controls_.RecordSelector->value());
}

void MainWindow::ShowRecord(int index) {
  recordView_->ShowRecord(index, ShownRecords());
  ShowOrbitContext(index);
}

void MainWindow::ShowRecordCounter(int value) { recordView_->ShowCounter(value, ShownRecords()); }

void MainWindow::SetRecordSelectorMaximum(int maximum) { recordView_->SetSelectorMaximum(maximum); }

int MainWindow::RecordSelectorMaximum() const { return recordView_->SelectorMaximum(); }

int MainWindow::SelectedChannel() const { return chartView_->SelectedChannel(); }

void MainWindow::Option1_Click(int index) { chartView_->SelectChannel(index, ShownRecords()); }

void MainWindow::BarChartToggle_Click() { PlotChannel(SelectedChannel()); }

void MainWindow::PlotChannel(int channel) { chartView_->Plot(channel, ShownRecords()); }

void MainWindow::RefreshAfterLoad() {
  ShowRecordCounter(controls_.RecordSelector->value());
  SetRecordSelectorMaximum(store_->Count());
  // The channel chosen last, in this run or an earlier one; channel 1 before any.
  const int channel = RememberedChannel().value_or(1);
  Option1_Click(channel);
  controls_.ChannelSelector[static_cast<std::size_t>(channel)]->setChecked(true);
  HScroll1_Change();
  RecordsChanged(false);
}

// ---- Loading ---------------------------------------------------------------------------

void MainWindow::MnuOpenKISSFile_Click() { OpenLogFiles(LogKind::Kiss); }

void MainWindow::MenuFileOpen_Click() { OpenLogFiles(LogKind::Text); }

void MainWindow::MnuOpenSatnogs_Click() { OpenLogFiles(LogKind::Satnogs); }

void MainWindow::OpenLogFiles(LogKind kind) {
  if (Loading()) return;  // one command at a time
  DisconnectLive();
  ApplyChannelLabels();
  store_->Clear();
  recordView_->ShowNoRecord();  // whatever the load reads, nothing of the last records stays
  ShowOrbitContext(0);

  const FileChoice choice = ChooseLogFiles ? ChooseLogFiles(kind) : FileChoice{};
  switch (choice.outcome) {
    case FileChoice::Outcome::TooLong:
      if (ShowMessage) {
        ShowMessage({QCoreApplication::applicationName(), QString::fromUtf8(kTooManyFilesMessage.data(),
                                                                            static_cast<qsizetype>(kTooManyFilesMessage.size())),
                     QMessageBox::NoIcon});
      }
      return;
    case FileChoice::Outcome::Chosen:
      controls_.FileList->clear();
      controls_.FileList->addItems(choice.paths);
      break;
    case FileChoice::Outcome::Cancelled:
      // The previous selection, whichever command made it, is read again with this
      // command's reader.
      break;
  }

  QStringList paths;
  for (int i = 0; i < controls_.FileList->count(); ++i) paths.append(controls_.FileList->item(i)->text());
  StartLoad(kind, paths);
}

void MainWindow::OpenLogPaths(LogKind kind, const QStringList& paths) {
  if (Loading() || paths.isEmpty()) return;
  ApplyChannelLabels();
  store_->Clear();
  recordView_->ShowNoRecord();  // whatever the load reads, nothing of the last records stays
  ShowOrbitContext(0);
  controls_.FileList->clear();
  controls_.FileList->addItems(paths);
  StartLoad(kind, paths);
}

std::vector<StartupLoad> StartupLoads(const QStringList& arguments, QString& error) {
  std::optional<LogKind> kind;
  QStringList files;
  bool optionsEnded = false;
  for (const QString& argument : arguments) {
    if (!optionsEnded && argument == QLatin1String("--")) {
      optionsEnded = true;
    } else if (!optionsEnded && (argument == QLatin1String("--kiss") || argument == QLatin1String("--text"))) {
      const LogKind named = argument == QLatin1String("--kiss") ? LogKind::Kiss : LogKind::Text;
      if (kind && *kind != named) {
        error = QStringLiteral("--kiss and --text cannot be used together");
        return {};
      }
      kind = named;
    } else if (!optionsEnded && argument.size() > 1 && argument.startsWith(QLatin1Char('-'))) {
      error = QStringLiteral("unknown option ") + argument;
      return {};
    } else {
      files.append(argument);
    }
  }
  std::vector<StartupLoad> loads;
  for (const QString& file : files) {
    const LogKind fileKind =
        kind ? *kind : file.endsWith(QLatin1String(".txt"), Qt::CaseInsensitive) ? LogKind::Text : LogKind::Kiss;
    if (loads.empty() || loads.back().kind != fileKind) loads.push_back({fileKind, {}});
    loads.back().paths.append(file);
  }
  return loads;
}

void MainWindow::RunStartupLoads(std::vector<StartupLoad> loads) {
  startupLoads_ = std::move(loads);
  if (startupLoads_.empty() || Loading()) return;
  const StartupLoad first = startupLoads_.front();
  startupLoads_.erase(startupLoads_.begin());
  if (!startupLoads_.empty()) {
    // The next load starts once this one has ended, as a user would start it.
    connect(this, &MainWindow::LoadFinished, this, [this] { RunStartupLoads(std::move(startupLoads_)); },
            static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
  }
  OpenLogPaths(first.kind, first.paths);
}

void MainWindow::WireLoading() {
  LoadHooks hooks;
  hooks.lend = [this] {
    recordsSource_ = loadSource_;
    return LoadHoldings{std::move(store_), std::move(carry_), std::move(frameLog_)};
  };
  hooks.takeBack = [this](LoadHoldings held) {
    store_ = std::move(held.store);
    carry_ = std::move(held.carry);
    frameLog_ = std::move(held.frameLog);
  };
  hooks.fileStarted = [this](const std::string& path) { currentLogPath_ = path; };
  hooks.showRecords = [this] { RefreshAfterLoad(); };
  hooks.enableCommands = [this](bool enabled) { SetCommandsEnabled(enabled); };
  hooks.ended = [this] {
    TellEmptyLoad();
    emit LoadFinished();
  };
  loader_ = std::make_unique<LoadController>(*this, controls_, std::move(hooks));
}

void MainWindow::StartLoad(LogKind kind, const QStringList& paths) {
  loadSource_ = SourceOfLog(kind);
  if (kind == LogKind::Kiss || kind == LogKind::Text) emptyLoadCheck_ = {kind, paths};
  loader_->Start(kind, paths);
}

void MainWindow::TellEmptyLoad() {
  const std::optional<std::pair<LogKind, QStringList>> check = std::exchange(emptyLoadCheck_, std::nullopt);
  if (!check || check->second.isEmpty() || !HoldsRecords() || store_->Count() > 0) return;
  // Only a load that ended as any other does, its path on the status line, is told
  // more: a failure or a cancel keeps its own text.
  const QString& path = check->second.constLast();
  if (controls_.StatusLine->text() != path) return;
  const std::string hint = EmptyLoadHint(check->first == LogKind::Kiss ? EmptyLoadKind::Kiss : EmptyLoadKind::Text,
                                         FileHead(PathBytes(path)));
  if (hint.empty()) return;
  controls_.StatusLine->setText(path + QStringLiteral(": ") + Latin1Text(hint));
  TellOnStandardError(PathBytes(path) + ": " + hint);
}

bool MainWindow::Loading() const { return loader_->Loading(); }

void MainWindow::CancelLoading() { loader_->Cancel(); }

void MainWindow::WaitForLoad() {
  if (!Loading()) return;
  QEventLoop loop;
  connect(this, &MainWindow::LoadFinished, &loop, &QEventLoop::quit);
  loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void MainWindow::SetCommandsEnabled(bool enabled) {
  for (QAction* top : menuBar()->actions()) {
    QMenu* menu = top->menu();
    if (menu == nullptr) {
      top->setEnabled(enabled);
      continue;
    }
    for (QAction* item : menu->actions()) {
      if (item == cancelLoadingAction_) {
        item->setEnabled(!enabled);
      } else if (item->objectName() != QLatin1String("MenuFileExit")) {
        item->setEnabled(enabled);
      }
    }
  }
  // Disconnect acts only while a connection is up.
  if (enabled && disconnectAction_ != nullptr) disconnectAction_->setEnabled(live_->Active());
  if (enabled) archive_->UpdateEnabled();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (Loading()) {
    CancelLoading();
    WaitForLoad();
  }
  RememberPlace(*this, objectName());
  if (trendsWindow_ != nullptr) RememberPlace(*trendsWindow_, trendsWindow_->objectName());
  if (passesWindow_ != nullptr) RememberPlace(*passesWindow_, passesWindow_->objectName());
  if (limitEventsWindow_ != nullptr) RememberPlace(*limitEventsWindow_, limitEventsWindow_->objectName());
  QMainWindow::closeEvent(event);
}

// ---- Live reception --------------------------------------------------------------------

void MainWindow::BuildLiveMenu(QMenuBar* bar) {
  QMenu* live = bar->addMenu(QStringLiteral("&Live"));
  live->setObjectName(QStringLiteral("MnuLive"));
  QAction* connectAction = live->addAction(QStringLiteral("&Connect to KISS Server"));
  connectAction->setObjectName(QStringLiteral("MnuConnectKISSServer"));
  connect(connectAction, &QAction::triggered, this, &MainWindow::MnuConnectKISSServer_Click);
  disconnectAction_ = live->addAction(QStringLiteral("&Disconnect"));
  disconnectAction_->setObjectName(QStringLiteral("MnuDisconnect"));
  disconnectAction_->setEnabled(false);
  connect(disconnectAction_, &QAction::triggered, this, &MainWindow::MnuDisconnect_Click);
  archive_->AddLiveItems(live);
}

void MainWindow::StartLiveView() {
  const ReadSink sink{[this](std::string_view line) {
                        frameLog_.Append(line);
                        liveView_->LogAdded(line.size());
                        archive_->LiveLine(line);
                      },
                      [this](std::string_view text) { controls_.LoadInfoLabel->setText(Latin1Text(text)); }};
  live_ = std::make_unique<LiveConnection>([this]() -> RecordStore& { return *store_; }, sink);
  liveView_ = std::make_unique<LiveView>(controls_, *recordView_, *chartView_);
  liveView_->setParent(this);  // found by its name (tests); the window deletes it first
  liveView_->RefreshDue = [this] { RefreshLiveView(); };
  // A new set of records, as a load starts one, once the first beacon has come.
  connect(live_.get(), &LiveConnection::RecordsReplaced, this, [this] {
    ApplyChannelLabels();
    for (QLineEdit* box : controls_.ValueBox) box->clear();
    recordsSource_ = BeaconSource::Live;
    liveView_->NewRecords();
  });
  connect(live_.get(), &LiveConnection::Fed, liveView_.get(), &LiveView::Fed);
  connect(live_.get(), &LiveConnection::Fed, archive_.get(), &ArchiveCommands::LiveFed);
  live_->SetStreamTap({[this] { sids_->ConnectionStarted(); },
                       [this](std::span<const std::uint8_t> bytes) { sids_->Feed(bytes); }});
  findChild<LiveAttention*>()->Watch(*live_, [this] { return ShownRecords(); });
  // Beacons followed from the archive are aged and judged as live ones.
  connect(archive_.get(), &ArchiveCommands::Followed, this,
          [this] { findChild<LiveAttention*>()->ArchiveBeacons(archive_->FollowedBeacons()); });
  // Changes of the connection are rare and shown at once.
  connect(live_.get(), &LiveConnection::StatusChanged, this, [this] {
    const bool ended = !live_->Active();
    disconnectAction_->setEnabled(!ended);
    archive_->UpdateEnabled();
    if (ended) liveView_->Ending();
    RefreshLiveView();
    if (ended) liveView_->Ended();
  });
  ChooseKissServer = [this](const ConnectRequest& request) { return RunConnectDialog(this, request); };
}

ConnectRequest MainWindow::LiveDefaults() const {
  ConnectRequest request;
  request.server = kissServer_.isEmpty() ? QLatin1String(kDefaultKissServer) : kissServer_;
  QString folder = QDir::homePath();
  if (!currentLogPath_.empty()) {
    const QString logFolder = QFileInfo(PathText(currentLogPath_)).absolutePath();
    if (QDir(logFolder).exists()) folder = logFolder;
  }
  request.recordPath = DefaultRecordingPath(folder, QDateTime::currentDateTime());
  return request;
}

void MainWindow::MnuConnectKISSServer_Click() {
  if (!ChooseKissServer) return;
  const ConnectChoice choice = ChooseKissServer(LiveDefaults());
  if (!choice.accepted) return;
  if (!choice.server.Valid()) {
    controls_.StatusLine->setText(choice.server.error);
    return;
  }
  ConnectLive(choice.server, choice.recordPath);
}

void MainWindow::MnuDisconnect_Click() { DisconnectLive(); }

void MainWindow::DisconnectLive() { live_->Stop(); }

void MainWindow::ConnectLive(const ServerAddress& server, const QString& recordPath) {
  DisconnectLive();
  // The exports and the snapshot are named after the recording; without one there is no
  // log to name them after. The records on show stay until the first beacon replaces them
  // (RecordsReplaced), so a server that cannot be reached leaves them be.
  currentLogPath_ = PathBytes(recordPath);
  controls_.FileList->clear();
  if (!recordPath.isEmpty()) controls_.FileList->addItem(recordPath);
  // Channel 1 is charted, as at the start of a load.
  Option1_Click(1);
  controls_.ChannelSelector[1]->setChecked(true);
  liveView_->Restart(frameLog_.text.size());
  live_->Start(server, currentLogPath_);
  sids_->SessionStarted();  // after the first status: a message it has holds the line
}

void MainWindow::RefreshLiveView() {
  liveView_->Refresh(ShownRecords(), frameLog_, live_->StatusText());
  RecordsChanged(true);
}

// ---- Telemetry servers ------------------------------------------------------------------

void MainWindow::MnuSendLoadedLogs_Click() {
  if (Loading() || !HoldsRecords()) return;
  // Only the local station's own receptions go as its own: a download's records, and those
  // opened from the archive, were heard by other stations (as beacon-decode --sids holds).
  if (!store_->Empty() && (!recordsSource_ || *recordsSource_ == BeaconSource::Download)) {
    const int n = store_->Count();
    controls_.StatusLine->setText(QStringLiteral("%1 %2 received by other stations not sent to telemetry servers as "
                                                 "this station's")
                                      .arg(n)
                                      .arg(n == 1 ? QStringLiteral("record") : QStringLiteral("records")));
    return;
  }
  controls_.StatusLine->setText(sids_->SendRecords(store_->Records()));
}

// ---- Views of all records --------------------------------------------------------------

// Right after Live: Trends, then Passes.
void MainWindow::AddViewMenu(QMenuBar* bar) {
  QMenu* view = bar->addMenu(QStringLiteral("&View"));
  view->setObjectName(QStringLiteral("MnuView"));
  QAction* trends = view->addAction(QStringLiteral("&Trends"));
  trends->setObjectName(QStringLiteral("MnuTrends"));
  connect(trends, &QAction::triggered, this, &MainWindow::MnuTrends_Click);
  QAction* passes = view->addAction(QStringLiteral("&Passes"));
  passes->setObjectName(QStringLiteral("MnuPasses"));
  connect(passes, &QAction::triggered, this, &MainWindow::MnuPasses_Click);
  QAction* events = view->addAction(QStringLiteral("&Limit Events"));
  events->setObjectName(QStringLiteral("MnuLimitEvents"));
  connect(events, &QAction::triggered, this, &MainWindow::MnuLimitEvents_Click);
  orbit_->AddViewItem(view);
}

TrendsWindow* MainWindow::Trends() const { return trendsWindow_; }

void MainWindow::MnuTrends_Click() {
  if (trendsWindow_ == nullptr) {
    // A window of its own that goes with this one.
    trendsWindow_ = new TrendsWindow(this);
    trendsWindow_->RecordClicked = [this](int record) { controls_.RecordSelector->setValue(record); };
    trendsWindow_->SetLimits(limits_);
    RestorePlace(*trendsWindow_, trendsWindow_->objectName());
    trendsWindow_->SetOrbit(orbit_->Sky());
    RecordsChanged(false);
  }
  trendsWindow_->show();
  trendsWindow_->raise();
  trendsWindow_->activateWindow();
}

void MainWindow::MnuPasses_Click() {
  if (passesWindow_ == nullptr) {
    passesWindow_ = new PassesWindow([this] { return ShownRecords(); }, this);
    passesWindow_->SetGapMinutes(passGapMinutes_);
    passesWindow_->SetLimits(limits_);
    passesWindow_->SetOrbit(orbit_->Sky());
    passesWindow_->ShowRecord = [this](int record) { controls_.RecordSelector->setValue(record); };
    RestorePlace(*passesWindow_, passesWindow_->objectName());
  }
  passesWindow_->show();
  passesWindow_->raise();
  passesWindow_->activateWindow();
}

PassesWindow* MainWindow::Passes() const { return passesWindow_; }

void MainWindow::MnuLimitEvents_Click() {
  if (limitEventsWindow_ == nullptr) {
    limitEventsWindow_ = new LimitEventsWindow([this] { return ShownRecords(); }, this);
    limitEventsWindow_->SetLimits(limits_);
    limitEventsWindow_->ShowRecord = [this](int record) { controls_.RecordSelector->setValue(record); };
    RestorePlace(*limitEventsWindow_, limitEventsWindow_->objectName());
  }
  limitEventsWindow_->show();
  limitEventsWindow_->raise();
  limitEventsWindow_->activateWindow();
}

LimitEventsWindow* MainWindow::LimitEvents() const { return limitEventsWindow_; }

void MainWindow::RecordsChanged(bool followOnly) {
  if (passesWindow_ != nullptr) passesWindow_->RecordsChanged();
  if (limitEventsWindow_ != nullptr) limitEventsWindow_->RecordsChanged();
  if (trendsWindow_ == nullptr || ShownRecords() == nullptr) return;
  if (followOnly) {
    trendsWindow_->FollowRecords(ShownRecords());
  } else {
    trendsWindow_->SetRecords(ShownRecords());
  }
  trendsWindow_->ShowCursor(controls_.RecordSelector->value());
}

}  // namespace bt
