// Runs the window tests inside a QApplication.
#include <gtest/gtest.h>

#include <QApplication>

#include "ui/ui_support.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests (as ctest's discovery does) needs no display.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  bt::PrepareApplication(app);
  return RUN_ALL_TESTS();
}
