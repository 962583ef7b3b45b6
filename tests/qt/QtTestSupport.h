// What tests of windows share: the Qt application (offscreen), the error box replaced by
// a recorder, and the forms taken down after each test.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <string>
#include <utility>
#include <vector>

#include "platform/qt/QtForms.h"

namespace testing_support {

struct TReport {
  std::string Caption;
  std::string Text;
  friend bool operator==(const TReport&, const TReport&) = default;
};

inline std::ostream& operator<<(std::ostream& Out, const TReport& R) {
  return Out << "{" << R.Caption << ": " << R.Text << "}";
}

class QtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Application->Initialize();
    platform::Application->SetTitle("Test Title");
    platform::Application->SetErrorBoxRecorder(
        [this](const std::string& Caption, const std::string& Text) {
          Reports.push_back({Caption, Text});
          if (OnReport) OnReport();
        });
  }
  void TearDown() override {
    platform::Application->DestroyComponents();
    platform::Application->SetErrorBoxRecorder(nullptr);
    QApplication::processEvents();
  }

  // What the error box was asked to show, in order.
  std::vector<TReport> Reports;
  // Runs as each report arrives.
  std::function<void()> OnReport;
};

// The widget as it paints itself now.
inline QImage Snapshot(QWidget& Widget) {
  return Widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace testing_support
