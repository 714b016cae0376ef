#include "ui/user_folders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "core/settings.h"
#include "ui/ui_support.h"

namespace bt {

QStringList SettingsFolders(const QString& programFolder) {
  QStringList folders{programFolder};
  const QString user = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  if (!user.isEmpty()) folders << user + QLatin1Char('/') + Latin1Text(kSettingsFolderName);
  folders << Latin1Text(kSystemSettingsFolder);
  return folders;
}

QString DefaultImageFolder(const QString& programFolder) {
  const QFileInfo program(programFolder);
  if (program.isDir() && program.isWritable()) return programFolder;
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (pictures.isEmpty() || !QDir().mkpath(pictures)) return programFolder;
  return pictures;
}

}  // namespace bt
