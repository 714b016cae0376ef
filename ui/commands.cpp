// The commands of the menus and the snapshot button: loading, exports, the snapshot and
// the about window. They are wired to the window already and get their work here.
#include "ui/main_window.h"

namespace bt {

void MainWindow::MnuOpenKISSFile_Click() {}

void MainWindow::MenuFileOpen_Click() {}

void MainWindow::WriteCSVFile_Click() {}

void MainWindow::WriteTLMFile_Click() {}

void MainWindow::MnuInfo_Click() {}

void MainWindow::TakeSnapshot() {}

}  // namespace bt
