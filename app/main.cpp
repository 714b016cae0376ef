// beacon-telemetry: the desktop window for decoding and viewing beacon telemetry.
//   beacon-telemetry [--kiss | --text] FILE...
// loads the FILEs at start-up as the Open command of their kind would.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/version.h"
#include "ui/main_window.h"
#include "ui/ui_support.h"

namespace {

constexpr std::string_view kHelp =
    "Usage: beacon-telemetry [--kiss | --text] [FILE]...\n"
    "Opens the window that decodes, shows and charts the beacons of satellite telemetry\n"
    "logs, and loads the FILEs at start-up as the File menu's Open command would.\n"
    "\n"
    "  --kiss       read every FILE as a KISS log\n"
    "  --text       read every FILE as a hex-dump text log\n"
    "               (without either, a .txt FILE is a text log and any other a KISS log)\n"
    "  -h, --help   show this help and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "\"--\" ends the options, so that a FILE may begin with '-'.\n";

enum class Request { Run, Help, Version };

// Looked at before QApplication exists: these must work where no window can be opened.
Request EarlyRequest(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--") break;
    if (argument == "-h" || argument == "--help") return Request::Help;
    if (argument == "--version") return Request::Version;
  }
  return Request::Run;
}

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Qt aborts with a long message when it finds no display; say it in one line instead.
bool DisplayReachable(int argc, char* argv[]) {
  if (Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM")) return true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    if (std::strcmp(argv[i], "-platform") == 0 || std::strncmp(argv[i], "-platform=", 10) == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char* argv[]) {
  switch (EarlyRequest(argc, argv)) {
    case Request::Help:
      std::fwrite(kHelp.data(), 1, kHelp.size(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case Request::Version:
      std::printf("beacon-telemetry %.*s\n", static_cast<int>(bt::kVersion.size()), bt::kVersion.data());
      return std::fflush(stdout) == 0 ? 0 : 1;
    case Request::Run:
      break;
  }
  if (!DisplayReachable(argc, argv)) {
    std::fprintf(stderr, "beacon-telemetry: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are not set)\n");
    return 1;
  }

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
