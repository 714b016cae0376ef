// beacon-telemetry: the desktop window for decoding and viewing beacon telemetry.
//   beacon-telemetry [--kiss | --text] FILE...
// loads the FILEs at start-up as the Open command of their kind would.
#include <QApplication>
#include <cstdio>

#include "ui/main_window.h"
#include "ui/ui_support.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("beacon-telemetry"));
  bt::PrepareApplication(app);

  QString error;
  // Qt's own options (-platform and the like) are gone from the list by now.
  std::vector<bt::StartupLoad> loads = bt::StartupLoads(QCoreApplication::arguments().mid(1), error);
  if (!error.isEmpty()) {
    std::fprintf(stderr, "beacon-telemetry: %s\nUsage: beacon-telemetry [--kiss | --text] FILE...\n",
                 qPrintable(error));
    return 2;
  }
  bt::MainWindow window;
  window.show();
  window.RunStartupLoads(std::move(loads));
  return QApplication::exec();
}
