// Test entry point: one QApplication per test process (not created when gtest only lists tests).
#include <gtest/gtest.h>

#include <QApplication>
#include <cstring>
#include <memory>

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0) listing = true;
  }
  if (TAVOL_TEST_QPA[0] != '\0') qputenv("QT_QPA_PLATFORM", TAVOL_TEST_QPA);
  // Without a display the X tests run offscreen and skip themselves.
  if (std::strcmp(TAVOL_TEST_KIND_NAME, "x11") == 0 && qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("TAVOL_TEST_LAYOUT", TAVOL_TEST_LAYOUT_NAME);
  qputenv("TAVOL_TEST_KIND", TAVOL_TEST_KIND_NAME);
  ::testing::InitGoogleTest(&argc, argv);
  std::unique_ptr<QApplication> app;
  if (!listing) app = std::make_unique<QApplication>(argc, argv);
  return RUN_ALL_TESTS();
}
