/*
 * Turns the shared configuration search into Qt strings and picks a writable snapshot folder,
 * trying the program's folder first and then the desktop's pictures folder.
 */
#include "ui/user_folders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "core/settings.h"
#include "ui/dialogs.h"
#include "ui/ui_support.h"

namespace bt {

QStringList SettingsFolders(const QString& programFolder) {
  // The search beacon-decode makes too (core/settings.h), so both find the same files.
  QStringList folders;
  for (const std::string& folder : ConfigFolders(PathBytes(programFolder))) folders << PathText(folder);
  return folders;
}

QString DefaultImageFolder(const QString& programFolder) {
  const QFileInfo program(programFolder);
  if (program.isDir() && program.isWritable()) return programFolder;
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  // mkpath also succeeds when the folder already exists; an empty location or a failed creation
  // falls back to the program folder.
  if (pictures.isEmpty() || !QDir().mkpath(pictures)) return programFolder;
  return pictures;
}

}  // namespace bt
