/*
 * Keeps window geometry, the last folder for each log kind and the chart channel in one user-scope
 * INI file. Each call opens a fresh QSettings, so no state is held between calls. Keys are grouped
 * under the places/, folders/ and chart/ prefixes.
 */
#include "ui/window_memory.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWidget>

#include "core/settings.h"
#include "core/telemetry.h"

namespace bt {
namespace {

QSettings Memory() {
  const QString folder = QString::fromLatin1(kSettingsFolderName.data(), static_cast<qsizetype>(kSettingsFolderName.size()));
  return QSettings(QSettings::IniFormat, QSettings::UserScope, folder, QStringLiteral("window"));
}

QString FolderKey(LogKind kind) {
  switch (kind) {
    case LogKind::Kiss:
      return QStringLiteral("folders/kiss");
    case LogKind::Text:
      return QStringLiteral("folders/text");
    case LogKind::Satnogs:
      return QStringLiteral("folders/satnogs");
  }
  // Reached only for a value outside the three listed enumerators, such as a cast integer, so
  // every path returns.
  return QStringLiteral("folders/other");
}

}  // namespace

void RememberPlace(const QWidget& window, const QString& key) {
  Memory().setValue(QStringLiteral("places/") + key, window.saveGeometry());
}

bool RestorePlace(QWidget& window, const QString& key) {
  const QByteArray place = Memory().value(QStringLiteral("places/") + key).toByteArray();
  // An empty array means nothing was stored, and restoreGeometry rejects data it cannot read.
  if (place.isEmpty() || !window.restoreGeometry(place)) return false;
  // A screen that has gone since leaves the window where it can be seen.
  for (const QScreen* screen : QGuiApplication::screens()) {
    if (screen->availableGeometry().intersects(window.frameGeometry())) return true;
  }
  return false;
}

QString RememberedFolder(LogKind kind) { return Memory().value(FolderKey(kind)).toString(); }

void RememberFolder(LogKind kind, const QString& folder) { Memory().setValue(FolderKey(kind), folder); }

std::optional<int> RememberedChannel() {
  bool ok = false;
  const int channel = Memory().value(QStringLiteral("chart/channel")).toInt(&ok);
  // A missing or non-numeric value fails toInt, and a number outside 0 to kChannelCount-1 is
  // dropped, so callers only get a usable index.
  if (!ok || channel < 0 || channel >= kChannelCount) return std::nullopt;
  return channel;
}

void RememberChannel(int channel) { Memory().setValue(QStringLiteral("chart/channel"), channel); }

void ForgetEverything() { Memory().clear(); }

}  // namespace bt
