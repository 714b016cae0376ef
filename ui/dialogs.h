// The two kinds of modal dialog the commands show: the file-open dialog of the loading
// command and plain message boxes. The window calls them through replaceable functions,
// so tests never block on one.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <string_view>

#include "input/loading.h"

class QFileDialog;
class QWidget;

namespace bt {

// What the file-open dialog ended with.
struct FileChoice {
  enum class Outcome { Chosen, Cancelled, TooLong };
  Outcome outcome = Outcome::Cancelled;
  QStringList paths;  // full paths, in the dialog's order; only for Chosen
};

struct MessageBoxRequest {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
};

inline constexpr std::string_view kTooManyFilesMessage = "Es wurden zu viele Dateien ausgewählt!";

// A path from the file system's bytes, and back (ui_support's PathBytes).
QString PathText(std::string_view bytes);

// Filters, mode and multiple selection for the dialog of kind.
void PrepareOpenDialog(QFileDialog& dialog, LogKind kind);
// The full paths an accepted dialog stands for: the names in its file-name box, existing
// or not, or its selection in the file list when the box is empty.
QStringList ChosenPaths(const QFileDialog& dialog);
// Chosen paths as the command sees them: none is a cancel, and a selection whose text
// (folder, then a NUL and a name per file) passes kMaxSelectionChars is too long.
FileChoice ChoiceFromPaths(const QStringList& paths);
// Shows the file-open dialog for kind and waits for the user.
FileChoice RunOpenDialog(QWidget* parent, LogKind kind);

// A message box with an OK button only; waits until the user closes it.
void RunMessageBox(QWidget* parent, const MessageBoxRequest& request);

}  // namespace bt
