// Where the window looks for its settings and puts its snapshots when the program's own
// folder cannot serve: the places the desktop names for them.
#pragma once

#include <QString>
#include <QStringList>

namespace bt {

// The folders searched for conf.ini, in order: the program's folder, the user's
// configuration folder ($XDG_CONFIG_HOME/beacon-telemetry, ~/.config by default), the
// system's (/etc/beacon-telemetry). The user's is left out when it cannot be told.
QStringList SettingsFolders(const QString& programFolder);

// The folder snapshots go to unless IMAGE_PATH says otherwise: the program's folder when
// it can be written, else the user's pictures folder, created when missing. The
// program's folder when neither serves, so that the failure shows where it happened.
QString DefaultImageFolder(const QString& programFolder);

}  // namespace bt
