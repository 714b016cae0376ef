#include "ui/dialogs.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <string>
#include <vector>

#include "ui/ui_support.h"
#include "ui/window_memory.h"

namespace bt {
namespace {

// The names in the file-name box: one name as typed, or several each in double quotes,
// as the dialog writes them itself when several files are selected in its list.
QStringList TypedNames(const QString& text) {
  if (!text.contains(QLatin1Char('"'))) {
    const QString name = text.trimmed();
    return name.isEmpty() ? QStringList() : QStringList{name};
  }
  QStringList names;
  const QStringList pieces = text.split(QLatin1Char('"'));
  for (qsizetype i = 1; i < pieces.size(); i += 2) {
    if (!pieces[i].isEmpty()) names.append(pieces[i]);
  }
  return names;
}

}  // namespace

QString PathText(std::string_view bytes) {
  return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

void PrepareOpenDialog(QFileDialog& dialog, LogKind kind) {
  dialog.setWindowTitle(QStringLiteral("Open"));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // The platform's own dialog would ignore the list's selection mode set below.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  // A typed name is accepted whether or not such a file exists: ExistingFiles would refuse
  // it, and AnyFile alone allows one file, so AnyFile gets the list's multiple selection.
  dialog.setFileMode(QFileDialog::AnyFile);
  for (auto* view : dialog.findChildren<QAbstractItemView*>()) {
    if (view->objectName() == QLatin1String("listView") || view->objectName() == QLatin1String("treeView")) {
      view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
  }
  QStringList filters;
  if (kind == LogKind::Kiss) filters << QStringLiteral("Log Files (*.kss)");
  if (kind == LogKind::Satnogs) {
    filters << QStringLiteral("SatNOGS Frames (*.csv *.json)");
  } else {
    filters << QStringLiteral("Text Files (*.txt)");
  }
  filters << QStringLiteral("All Files (*)");
  dialog.setNameFilters(filters);
  // Where this command last opened a file, in this run or an earlier one.
  const QString folder = RememberedFolder(kind);
  if (!folder.isEmpty() && QDir(folder).exists()) dialog.setDirectory(folder);
  dialog.selectFile(QString());
}

QStringList ChosenPaths(const QFileDialog& dialog) {
  // The dialog's own list drops typed names of files that do not exist as soon as one of
  // them does; the file-name box holds them all.
  const auto* box = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  const QStringList typed = box != nullptr ? TypedNames(box->text()) : QStringList();
  if (typed.isEmpty()) return dialog.selectedFiles();
  const QDir folder = dialog.directory();
  QStringList paths;
  for (QString name : typed) {
    if (name == QLatin1String("~") || name.startsWith(QLatin1String("~/"))) name.replace(0, 1, QDir::homePath());
    paths.append(QDir::cleanPath(folder.absoluteFilePath(name)));
  }
  return paths;
}

FileChoice ChoiceFromPaths(const QStringList& paths) {
  FileChoice choice;
  if (paths.isEmpty()) return choice;
  std::vector<std::string> bytes;
  bytes.reserve(static_cast<std::size_t>(paths.size()));
  for (const QString& path : paths) bytes.push_back(PathBytes(path));
  choice.outcome = CharacterCount(SelectionText(bytes)) > kMaxSelectionChars ? FileChoice::Outcome::TooLong
                                                                      : FileChoice::Outcome::Chosen;
  if (choice.outcome == FileChoice::Outcome::Chosen) choice.paths = paths;
  return choice;
}

FileChoice RunOpenDialog(QWidget* parent, LogKind kind) {
  QFileDialog dialog(parent);
  PrepareOpenDialog(dialog, kind);
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList paths = ChosenPaths(dialog);
  if (!paths.isEmpty()) RememberFolder(kind, QFileInfo(paths.constFirst()).absolutePath());
  return ChoiceFromPaths(paths);
}

void RunMessageBox(QWidget* parent, const MessageBoxRequest& request) {
  QMessageBox box(request.icon, request.title, request.text, QMessageBox::Ok, parent);
  box.exec();
}

}  // namespace bt
