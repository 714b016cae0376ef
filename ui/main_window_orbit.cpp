// The main window's side of the orbit: the record's context line, the status of loading
// elements, and the views that follow new elements.
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>

#include "ui/main_window.h"
#include "ui/orbit_commands.h"
#include "ui/passes_window.h"
#include "ui/trends_window.h"

namespace bt {

void MainWindow::WireOrbit() {
  orbit_->ShowStatus = [this](const QString& text) { controls_.StatusLine->setText(text); };
  connect(orbit_, &OrbitCommands::SkyChanged, this, [this] {
    ShowOrbitContext(controls_.RecordSelector->value());
    if (trendsWindow_ != nullptr) trendsWindow_->SetOrbit(orbit_->Sky());
    if (passesWindow_ != nullptr) {
      passesWindow_->SetOrbit(orbit_->Sky());
      passesWindow_->RecordsChanged();
    }
  });
}

void MainWindow::ShowOrbitContext(int index) {
  const RecordStore* records = ShownRecords();
  orbit_->ShowContext(records != nullptr && index >= 1 && index <= records->Count() ? &(*records)[index] : nullptr);
}

}  // namespace bt
