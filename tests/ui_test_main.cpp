// Runs the window tests inside a QApplication.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include "ui/ui_support.h"
#include "ui/window_memory.h"

namespace {
// Each test starts with nothing remembered from the one before.
class ForgetBetweenTests : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { bt::ForgetEverything(); }
};
}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests (as ctest's discovery does) needs no display.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // An empty configuration folder of its own: a conf.ini or pictures folder the machine's
  // user has set up never reaches the window under test.
  QTemporaryDir config;
  if (!config.isValid()) return 1;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
  QApplication app(argc, argv);
  bt::PrepareApplication(app);
  ::testing::UnitTest::GetInstance()->listeners().Append(new ForgetBetweenTests);
  return RUN_ALL_TESTS();
}
