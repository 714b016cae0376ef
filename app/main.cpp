// beacon-telemetry: the desktop window for decoding and viewing beacon telemetry.
#include <QApplication>

#include "ui/main_window.h"
#include "ui/ui_support.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("beacon-telemetry"));
  bt::PrepareApplication(app);
  bt::MainWindow window;
  window.show();
  return QApplication::exec();
}
