// What the window remembers between runs, in the user's settings (QSettings, in
// $XDG_CONFIG_HOME/beacon-telemetry/window.ini; never conf.ini, which the program only
// reads): the places of its windows, the last folder of each Open command and the
// chart's channel.
#pragma once

#include <QString>
#include <optional>

#include "input/loading.h"

class QWidget;

namespace bt {

// A window's size and place under key ("MainWindow", "TrendsWindow", ...).
void RememberPlace(const QWidget& window, const QString& key);
// Puts window back where it was; false when nothing is remembered or it would lie off
// every screen.
bool RestorePlace(QWidget& window, const QString& key);

// The folder the Open command of kind last opened a file from; empty when none.
QString RememberedFolder(LogKind kind);
void RememberFolder(LogKind kind, const QString& folder);

// The channel last chosen for the chart.
std::optional<int> RememberedChannel();
void RememberChannel(int channel);

// Forgets everything (tests start each case from nothing).
void ForgetEverything();

}  // namespace bt
