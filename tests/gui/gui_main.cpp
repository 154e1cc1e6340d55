// GoogleTest with a QApplication around it: the widget tests need one for their lifetime.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  // The widget tests never want a real display, not even to list themselves.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
