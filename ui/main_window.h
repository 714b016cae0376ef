// The main window: channel grid, record view, chart and status row. It holds no decoding
// logic; it owns the records, builds the menus and wires the parts that show them (record
// view, chart view, live view) and the load controller that reads logs into them.
#pragma once

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/limits.h"
#include "core/passes.h"
#include "core/read_carry.h"
#include "core/record_store.h"
#include "core/telemetry.h"
#include "core/beacon.h"
#include "input/loading.h"
#include "input/read_sink.h"
#include "ui/channel_chart.h"
#include "ui/connect_dialog.h"
#include "ui/dialogs.h"
#include "ui/main_controls.h"

class QAction;
class QMenuBar;

namespace bt {

class ArchiveCommands;
class ChartView;
class LiveConnection;
class LiveView;
class LoadController;
class OrbitCommands;
class PassesWindow;
class LimitEventsWindow;
class RecordView;
class SidsRelay;
class TrendsWindow;

// A load the command line asks for.
struct StartupLoad {
  LogKind kind;
  QStringList paths;
};

// The loads of "[--kiss | --text] FILE...": with a kind, one load of all files; without,
// a ".txt" file is a text log and any other a KISS log, and neighbouring files of one kind
// make one load. Sets error, and gives nothing, when the arguments make no sense.
std::vector<StartupLoad> StartupLoads(const QStringList& arguments, QString& error);

class MainWindow : public QMainWindow {
  Q_OBJECT
  // The archive's commands read into and append to the records as loads and the live view do.
  friend class ArchiveCommands;

 public:
  // programFolder is the first place conf.ini is looked for and the default image folder;
  // empty means the folder of the program file.
  explicit MainWindow(const QString& programFolder = QString(), QWidget* parent = nullptr);
  ~MainWindow() override;

  // The records on show. The window owns them, except while a load's worker reads into
  // them: then there are none here (HoldsRecords() is false) and nothing can read them.
  RecordStore& Records() { return *store_; }
  bool HoldsRecords() const { return store_ != nullptr; }
  // The channel charted, the log the exports and snapshots are named after, and the
  // folder snapshots go to.
  int SelectedChannel() const;
  const std::string& CurrentLogPath() const { return currentLogPath_; }
  void SetCurrentLogPath(std::string path) { currentLogPath_ = std::move(path); }
  const std::string& ImageFolder() const { return imageFolder_; }
  void SetImageFolder(std::string folder) { imageFolder_ = std::move(folder); }
  MainControls& Controls() { return controls_; }
  ChannelChart& Chart() { return chart_; }
  QWidget* ClientArea() const { return client_; }

  // Start-up: channel names and units into the grid.
  void ApplyChannelLabels();
  // Reads conf.ini from the first of SettingsFolders(programFolder) that has one: the
  // image folder (DefaultImageFolder without IMAGE_PATH) and whether the snapshot button
  // shows. Reads limits.ini the same way, telling its bad lines on the status line.
  void ReadSettings(const QString& programFolder);
  // The operator's limits from limits.ini; none set when there is none.
  const Limits& limits() const { return limits_; }

  // Record view.
  void ShowRecord(int index);
  // The counter "#value / RecordCount".
  void ShowRecordCounter(int value);
  // The selector's maximum follows the record count; with no records it cannot move and
  // shows nothing.
  void SetRecordSelectorMaximum(int maximum);
  int RecordSelectorMaximum() const;

  // Channel chart.
  void PlotChannel(int channel);

  // Loading: lets the user choose logs of kind and reads them one after the other on a
  // worker thread, refreshing the view after each. Returns at once; the load goes on
  // while the window repaints, and only Cancel and Exit act until it ends.
  void OpenLogFiles(LogKind kind);
  // Reads paths as OpenLogFiles reads a choice from the dialog (the command line's files).
  void OpenLogPaths(LogKind kind, const QStringList& paths);
  // Runs loads one after the other, each as its own command.
  void RunStartupLoads(std::vector<StartupLoad> loads);
  void RefreshAfterLoad();
  bool Loading() const;
  // Stops the load after the piece being read; the records read before stay.
  void CancelLoading();
  // Runs the event loop until no load is going on.
  void WaitForLoad();

  // The dialogs the commands show. They block until the user answers, so tests replace
  // them.
  std::function<FileChoice(LogKind kind)> ChooseLogFiles;
  std::function<void(const MessageBoxRequest& request)> ShowMessage;
  std::function<ConnectChoice(const ConnectRequest& request)> ChooseKissServer;

  // Live reception: a new set of records from server, recorded to recordPath (empty: no
  // recording), shown as it arrives until DisconnectLive.
  void ConnectLive(const ServerAddress& server, const QString& recordPath);
  // Ends a live connection normally and syncs its recording; nothing when there is none.
  void DisconnectLive();
  LiveConnection& Live() { return *live_; }
  // What the Connect dialog proposes: conf.ini's server and a new recording beside the log
  // loaded last.
  ConnectRequest LiveDefaults() const;

  // The archive's commands.
  ArchiveCommands* Archive() const { return archive_.get(); }
  // Forwarding to the telemetry servers (conf.ini's SIDS_URL).
  SidsRelay& Sids() { return *sids_; }

  // The orbit: elements, station, the record's context line and Upcoming Passes.
  OrbitCommands* Orbit() const { return orbit_; }

  // The open about window, or null.
  QWidget* AboutWindow() const { return aboutWindow_; }
  // The Passes window once View → Passes made it, or null.
  PassesWindow* Passes() const;
  // The Limit Events window once View → Limit Events made it, or null.
  LimitEventsWindow* LimitEvents() const;
  // The trends window, made by its first opening; null before.
  TrendsWindow* Trends() const;

 public slots:
  void HScroll1_Change();
  void Option1_Click(int index);
  void BarChartToggle_Click();

  // Menu commands and the snapshot button.
  void MnuOpenKISSFile_Click();
  void MenuFileOpen_Click();
  void MnuOpenSatnogs_Click();
  void MenuFileExit_Click();
  void WriteCSVFile_Click();
  void WriteTLMFile_Click();
  void WriteTableWithTimes_Click();
  void MnuInfo_Click();
  void MnuConnectKISSServer_Click();
  void MnuDisconnect_Click();
  void MnuTrends_Click();
  void MnuPasses_Click();
  void MnuLimitEvents_Click();
  void MnuSendLoadedLogs_Click();
  void TakeSnapshot();

 signals:
  void LoadFinished();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void TakeControls(const QHash<QString, QWidget*>& controls);
  void BuildMenus();
  void BuildLiveMenu(QMenuBar* bar);
  void AddViewMenu(QMenuBar* bar);
  // The windows that follow the records (Trends, Passes, while open) learn that they
  // changed; followOnly: records were only added (live), the views keep their zoom.
  void RecordsChanged(bool followOnly);
  void WireLoading();
  void StartLiveView();
  // The orbit context of the record at index on its line (orbit_commands.cpp).
  void ShowOrbitContext(int index);
  void WireOrbit();
  void RefreshLiveView();
  // The records for the parts to read; null while a load's worker holds them.
  const RecordStore* ShownRecords() const { return store_.get(); }
  void PrepareSnapshotSurface();
  void CentreOnScreen();
  // A window larger than its screen's free area is made to fit it.
  void FitToScreen();
  // Lays the controls out for the client area's new size.
  void ClientResized();
  void WriteExport(std::string_view extension, const std::string& content);
  void StartConverter(const std::string& bmpName);
  void StartLoad(LogKind kind, const QStringList& paths);
  void SetCommandsEnabled(bool enabled);
  // A load of logs that found no beacon in a non-empty file says so, with the likely cause.
  void TellEmptyLoad();

  std::unique_ptr<RecordStore> store_ = std::make_unique<RecordStore>();
  // What one log file leaves for the next, across loads too; with the worker while it reads.
  ReadCarry carry_;
  std::string currentLogPath_;
  std::string imageFolder_;
  Limits limits_;
  ChannelChart chart_;
  MainControls controls_;
  QWidget* client_ = nullptr;
  QHash<QString, QWidget*> laidOut_;  // every control of the layout, by name
  // Every frame logged since start-up, capped; the FrameLog widget shows it.
  FrameLogBuffer frameLog_;
  // How the records on show were received, as the archive names it: set as a load starts
  // or a live session's first beacon comes; none for records opened from the archive,
  // which are not stored again.
  std::optional<BeaconSource> recordsSource_;
  std::optional<BeaconSource> loadSource_;  // the load under way, until it lends the store
  std::optional<std::pair<LogKind, QStringList>> emptyLoadCheck_;  // the load of logs under way
  QPointer<QWidget> aboutWindow_;
  QPointer<TrendsWindow> trendsWindow_;
  QPointer<PassesWindow> passesWindow_;
  QPointer<LimitEventsWindow> limitEventsWindow_;
  int passGapMinutes_ = kDefaultPassGapMinutes;  // conf.ini's PASS_GAP_MINUTES

  // Live reception. Declared after the state and the frame log it writes into, so it
  // goes first.
  QString kissServer_;  // conf.ini's KISS_SERVER, empty when it names none
  std::unique_ptr<LiveConnection> live_;
  QAction* disconnectAction_ = nullptr;
  // The parts, made once the controls are taken.
  std::unique_ptr<RecordView> recordView_;
  std::unique_ptr<ChartView> chartView_;
  std::unique_ptr<LiveView> liveView_;
  std::unique_ptr<LoadController> loader_;
  QAction* cancelLoadingAction_ = nullptr;
  SidsRelay* sids_ = nullptr;
  OrbitCommands* orbit_ = nullptr;
  std::vector<StartupLoad> startupLoads_;  // still to run, in order
  // Made before the menus that hold its items; gone before the parts it uses.
  std::unique_ptr<ArchiveCommands> archive_;
};

}  // namespace bt
