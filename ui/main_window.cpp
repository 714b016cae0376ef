#include "ui/main_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <optional>
#include <string>
#include <vector>

#include "core/settings.h"
#include "ui/app_icon.h"
#include "ui/layout.h"
#include "ui/live_connection.h"
#include "ui/load_run.h"
#include "ui/ui_support.h"
#include "ui/user_folders.h"

namespace bt {
namespace {

constexpr int kClientWidth = 703;
constexpr int kClientHeight = 457;
const QColor kWindowBackground(240, 240, 240);

template <class T>
T* Find(const QHash<QString, QWidget*>& controls, const QString& name) {
  auto* widget = qobject_cast<T*>(controls.value(name));
  if (widget == nullptr) qFatal("the layout has no control %s of the expected kind", qPrintable(name));
  return widget;
}

QString Indexed(QLatin1String name, int index) { return name + QString::number(index); }

}  // namespace

MainWindow::MainWindow(const QString& programFolder, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName(QStringLiteral("MainWindow"));
  setWindowTitle(QStringLiteral("VALMORA-5 / TESK-RN4 Beacon Telemetry Decoder"));
  setWindowIcon(AppIcon());
  setFont(DialogFont());
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, kWindowBackground);
  setPalette(palette);
  setAutoFillBackground(true);

  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("ClientArea"));
  client->setFixedSize(kClientWidth, kClientHeight);
  setCentralWidget(client);
  TakeControls(BuildControls(client, chart_.Widget()));
  BuildMenus();
  setFixedSize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());

  // Start-up, in this order; nothing is loaded until the user opens a log.
  const QString folder = programFolder.isEmpty() ? QCoreApplication::applicationDirPath() : programFolder;
  ApplyChannelLabels();
  ReadSettings(folder);
  PrepareSnapshotSurface();
  CentreOnScreen();

  ChooseLogFiles = [this](LogKind kind) { return RunOpenDialog(this, kind); };
  ShowMessage = [this](const MessageBoxRequest& request) { RunMessageBox(this, request); };
  StartLiveView();
}

// The about window has no parent, so that it stays independent of this one; it goes with
// the program's main window all the same.
MainWindow::~MainWindow() {
  // A live connection ends normally and its recording is synced, without a last refresh
  // of widgets on their way out.
  live_->blockSignals(true);
  live_->Stop();
  load_.reset();  // stops and joins the worker before the state it writes goes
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
  c.FrameLog = Find<QPlainTextEdit>(controls, QStringLiteral("FrameLog"));
  c.FileList = Find<QListWidget>(controls, QStringLiteral("FileList"));
  c.LoadInfoLabel = Find<QLabel>(controls, QStringLiteral("LoadInfoLabel"));
  c.SnapshotSurface = Find<QLabel>(controls, QStringLiteral("SnapshotSurface"));
  c.LoadProgress = Find<QProgressBar>(controls, QStringLiteral("LoadProgress"));

  c.BarChartToggle->raise();  // in front of the chart's lower right corner
  // The box is only 25 pixels wide: a narrow gap keeps its "B" whole.
  c.BarChartToggle->setStyleSheet(QStringLiteral("QCheckBox { spacing: 2px; }"));
  c.RecordSelector->setRange(1, c.RecordSelector->maximum());
  c.RecordSelector->setValue(1);
  // Like a change event, the view follows the selector once the user lets go of it.
  c.RecordSelector->setTracking(false);
  recordSelectorMaximum_ = c.RecordSelector->maximum();

  connect(c.RecordSelector, &QScrollBar::valueChanged, this, &MainWindow::HScroll1_Change);
  connect(c.ChannelGroup, &QButtonGroup::idClicked, this, &MainWindow::Option1_Click);
  connect(c.BarChartToggle, &QCheckBox::clicked, this, &MainWindow::BarChartToggle_Click);
  connect(c.SnapshotButton, &QPushButton::clicked, this, &MainWindow::TakeSnapshot);
}

void MainWindow::BuildMenus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("MenuBar"));
  const auto addItem = [this](QMenu* menu, const char* name, const QString& caption, void (MainWindow::*slot)()) {
    QAction* action = menu->addAction(caption);
    action->setObjectName(QLatin1String(name));
    connect(action, &QAction::triggered, this, slot);
  };

  QMenu* file = bar->addMenu(QStringLiteral("File"));
  file->setObjectName(QStringLiteral("MnuFile"));
  addItem(file, "MnuOpenKISSFile", QStringLiteral("Open KISS File"), &MainWindow::MnuOpenKISSFile_Click);
  addItem(file, "MenuFileOpen", QStringLiteral("Open Text File"), &MainWindow::MenuFileOpen_Click);
  addItem(file, "MnuOpenSatnogs", QStringLiteral("Open SatNOGS Frames"), &MainWindow::MnuOpenSatnogs_Click);
  // An addition for long loads, before Exit, which stays last; it acts only during a load.
  addItem(file, "MnuCancelLoading", QStringLiteral("Cancel Loading"), &MainWindow::CancelLoading);
  cancelLoadingAction_ = file->actions().constLast();
  cancelLoadingAction_->setShortcut(QKeySequence(Qt::Key_Escape));
  cancelLoadingAction_->setEnabled(false);
  addItem(file, "MenuFileExit", QStringLiteral("Exit"), &MainWindow::MenuFileExit_Click);

  QMenu* tlm = bar->addMenu(QStringLiteral("TLM File"));
  tlm->setObjectName(QStringLiteral("MnuSettings"));
  addItem(tlm, "WriteCSVFile", QStringLiteral("Write CSV File"), &MainWindow::WriteCSVFile_Click);
  addItem(tlm, "WriteTLMFile", QStringLiteral("Write TLM File"), &MainWindow::WriteTLMFile_Click);

  // A command on the bar itself, without items.
  QAction* info = bar->addAction(QStringLiteral("Info"));
  info->setObjectName(QStringLiteral("MnuInfo"));
  connect(info, &QAction::triggered, this, &MainWindow::MnuInfo_Click);

  BuildLiveMenu(bar);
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
  // Only without IMAGE_PATH is the default worked out, which may create the pictures folder.
  imageFolder_ =
      settings.imageFolder ? *settings.imageFolder : PathBytes(DefaultImageFolder(programFolder) + QDir::separator());
  if (settings.snapshotButtonVisible) controls_.SnapshotButton->setVisible(*settings.snapshotButtonVisible);
  if (settings.kissServer) kissServer_ = Latin1Text(*settings.kissServer);
}

void MainWindow::PrepareSnapshotSurface() {
  QLabel* surface = controls_.SnapshotSurface;
  surface->hide();
  surface->setScaledContents(false);
  surface->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // The snapshot surface covers the client area, with a picture of the same size.
  QLabel* surface = controls_.SnapshotSurface;
  const QSize size = centralWidget()->size();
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

}  // namespace bt
