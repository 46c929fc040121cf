// Test entry point: one QApplication per test process (not created when gtest only lists tests).
#include <gtest/gtest.h>

#include <QApplication>
#include <cstring>
#include <memory>

// Each test executable defines these (see tests/CMakeLists.txt).
extern const char tavol_test_qpa[];
extern const char tavol_test_layout_name[];
extern const char tavol_test_kind_name[];

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0) listing = true;
  }
  if (tavol_test_qpa[0] != '\0') qputenv("QT_QPA_PLATFORM", tavol_test_qpa);
  // Without a display the X tests run offscreen and skip themselves.
  if (std::strcmp(tavol_test_kind_name, "x11") == 0 && qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("TAVOL_TEST_LAYOUT", tavol_test_layout_name);
  qputenv("TAVOL_TEST_KIND", tavol_test_kind_name);
  ::testing::InitGoogleTest(&argc, argv);
  std::unique_ptr<QApplication> app;
  if (!listing) app = std::make_unique<QApplication>(argc, argv);
  return RUN_ALL_TESTS();
}
