/*
 * Holds the window's orbit state: the settings, the element sets read from a file, and an orbit
 * sky rebuilt from both. Configure picks the startup file (the remembered choice while it still
 * exists, else the settings' TLE file), and LoadElements reads it. After each change, Rebuild
 * builds a new immutable sky, passes it to the Upcoming Passes window if that window exists, and
 * emits SkyChanged so other views refresh. The menu items reach ChooseElementFile and
 * ShowUpcomingPasses. ShowContext turns the sky plus a record's callsign and reception time into
 * one line of text.
 */
#include "ui/orbit_commands.h"

#include <QAction>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QSettings>

#include "core/date_time.h"
#include "core/orbit/sky.h"
#include "ui/upcoming_passes_window.h"

namespace bt {
namespace {

// Where the file chosen last is remembered.
const QString kElementsKey = QStringLiteral("orbit/elementsFile");

// Both directions use the same local 8-bit encoding, so paths move between Qt strings and the
// core's std::string in one form.
std::string PathBytes(const QString& path) { return path.toLocal8Bit().toStdString(); }
QString PathText(const std::string& path) { return QString::fromLocal8Bit(path.data(), static_cast<qsizetype>(path.size())); }

}  // namespace

// Parented to window, so Qt deletes this object with it; the three function members get working
// defaults here, and the owner or a test may replace them afterwards.
OrbitCommands::OrbitCommands(QWidget* window, QLabel* orbitLine) : QObject(window), window_(window), line_(orbitLine) {
  ChooseElementFile = [this] {
    return QFileDialog::getOpenFileName(window_, QStringLiteral("Load Orbital Elements"), QString(),
                                        QStringLiteral("Orbital elements (*.tle *.txt *.3le);;All files (*)"));
  };
  NowMillis = [] { return QDateTime::currentMSecsSinceEpoch(); };
  ShowStatus = [](const QString&) {};
}

// upcoming_ is a QPointer: if its window was already destroyed with its parent, it reads null and
// the delete does nothing.
OrbitCommands::~OrbitCommands() { delete upcoming_; }

// Whichever branch runs, Rebuild is reached, so the sky and SkyChanged's listeners follow the new
// settings even when no elements are read.
void OrbitCommands::Configure(const Settings& settings, const std::string& settingsPath) {
  // Stored first because Rebuild and the status text in LoadElements both read settings_.
  settings_ = settings;
  const QString remembered = QSettings().value(kElementsKey).toString();
  if (!remembered.isEmpty() && QFileInfo::exists(remembered)) {
    LoadElements(remembered);
  } else if (settings.tleFile) {
    LoadElements(PathText(orbit::TleFilePath(*settings.tleFile, settingsPath)));
  } else {
    Rebuild();
  }
}

// sets_ is replaced by whatever this read returns, so elements from an earlier file do not survive
// a new load.
void OrbitCommands::LoadElements(const QString& path) {
  std::vector<std::string> notes;
  sets_ = orbit::ReadElementFiles({PathBytes(path)}, notes);
  Rebuild();
  QString status = QStringLiteral("%1 element sets read from %2").arg(sets_.size()).arg(path);
  // With 3 sets and two notes this gives "3 element sets read from <path>; <first note> (and 1
  // more)".
  if (!notes.empty()) status += QStringLiteral("; ") + PathText(notes.front()) + (notes.size() > 1 ? QStringLiteral(" (and %1 more)").arg(notes.size() - 1) : QString());
  // Sets were read but none reached the sky: the tail names the likely cause, chosen by whether
  // the settings give a station.
  if (sky_ && sky_->empty() && !sets_.empty()) {
    status += orbit::StationOf(settings_) ? QStringLiteral("; none for conf.ini's NORAD_VALMORA5 or NORAD_TESKRN4")
                                   : QStringLiteral("; conf.ini sets no STATION_LATITUDE and STATION_LONGITUDE");
  }
  ShowStatus(status);
}

// A fresh shared sky is made on each call instead of editing the old one, so anyone still holding
// the previous pointer keeps an unchanged sky.
void OrbitCommands::Rebuild() {
  sky_ = std::make_shared<const orbit::OrbitSky>(orbit::BuildSky(settings_, sets_));
  if (upcoming_ != nullptr) upcoming_->SetSky(sky_);
  emit SkyChanged();
}

void OrbitCommands::AddFileItem(QMenu* file, QAction* after) {
  auto* action = new QAction(QStringLiteral("Load Orbital &Elements…"), file);
  action->setObjectName(QStringLiteral("MnuLoadOrbitalElements"));
  const QList<QAction*> actions = file->actions();
  const qsizetype at = actions.indexOf(after);
  // insertAction puts the item before the action that follows after; if after is last or not in
  // the menu, the null target appends it at the end.
  file->insertAction(at >= 0 && at + 1 < actions.size() ? actions[at + 1] : nullptr, action);
  connect(action, &QAction::triggered, this, [this] {
    // A cancelled dialog returns an empty path and changes nothing. Otherwise the path is
    // remembered before loading, so the next start uses it even if this load finds no sets.
    const QString path = ChooseElementFile();
    if (path.isEmpty()) return;
    QSettings().setValue(kElementsKey, path);
    LoadElements(path);
  });
}

void OrbitCommands::AddViewItem(QMenu* view) {
  QAction* action = view->addAction(QStringLiteral("&Upcoming Passes"));
  action->setObjectName(QStringLiteral("MnuUpcomingPasses"));
  connect(action, &QAction::triggered, this, &OrbitCommands::ShowUpcomingPasses);
}

void OrbitCommands::ShowUpcomingPasses() {
  // Created on first request and then reused; the clock lambda calls NowMillis each time, so a
  // replacement made later still applies.
  if (upcoming_ == nullptr) {
    // A window of its own, like Trends and Passes, that goes with the main window.
    upcoming_ = new UpcomingPassesWindow([this] { return NowMillis(); }, window_);
    upcoming_->SetSky(sky_);
  }
  upcoming_->show();
  upcoming_->raise();
  upcoming_->activateWindow();
}

void OrbitCommands::ShowContext(const TelemetryRecord* record) {
  std::optional<orbit::OrbitContext> context;
  if (record != nullptr && sky_ != nullptr) {
    const orbit::SatelliteOrbit* satellite = sky_->ForCallsign(record->Callsign);
    const std::optional<std::int64_t> seconds = ReceptionSeconds(record->RxTime.view());
    // Reception seconds become the milliseconds ContextAt takes, e.g. 90 s → 90000.0 ms. A missing
    // record, sky, satellite or readable time leaves context empty.
    if (satellite != nullptr && seconds) context = orbit::ContextAt(*satellite, sky_->frame, static_cast<double>(*seconds) * 1000.0);
  }
  if (!context) {
    line_->clear();
    line_->hide();
    return;
  }
  const std::string text = orbit::ContextLine(*context);
  line_->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  // As wide as its text, at the right end of the frame's caption band.
  const int width = line_->fontMetrics().horizontalAdvance(line_->text()) + 8;
  const QRect band = line_->geometry();
  // Keeping band.right() + 1 as the end keeps the right edge in place across calls while the left
  // edge follows the text; e.g. text 200 px wide gives 208 px.
  line_->setGeometry(band.right() + 1 - width, band.top(), width, band.height());
  line_->show();
}

}  // namespace bt
