// Shared by the window tests: a main window started in a fresh program folder, records
// to put into its store, and ways to read a widget's colours.
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <cstdio>
#include <QLocale>
#include <QTemporaryDir>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>
#include <string>

#include "ui/main_window.h"

namespace bt::test {

inline QColor BaseColour(const QWidget* w) { return w->palette().color(QPalette::Base); }
inline QColor FillColour(const QWidget* w) { return w->palette().color(QPalette::Window); }
inline QColor TextColour(const QWidget* w) { return w->palette().color(QPalette::WindowText); }

// Sets the user's locale for the lifetime of the guard.
class ScopedLocale {
 public:
  explicit ScopedLocale(const QLocale& locale) { QLocale::setDefault(locale); }
  ~ScopedLocale() { QLocale::setDefault(saved_); }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

 private:
  QLocale saved_;
};

// Sets (or, given a null value, unsets) an environment variable for the lifetime of the
// guard.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const QString& value) : name_(name), had_(qEnvironmentVariableIsSet(name)), saved_(qgetenv(name)) {
    if (value.isNull()) {
      qunsetenv(name);
    } else {
      qputenv(name, QFile::encodeName(value));
    }
  }
  ~ScopedEnv() {
    if (had_) {
      qputenv(name_, saved_);
    } else {
      qunsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  bool had_;
  QByteArray saved_;
};

// A reception time for record i: one beacon a minute from 08:00:00.
inline std::string RxTimeFor(int i) {
  const int minutes = 8 * 60 + i - 1;
  char text[32];
  std::snprintf(text, sizeof text, "2016-06-19 %02d:%02d:00", (minutes / 60) % 24, minutes % 60);
  return text;
}

// A window whose conf.ini (none unless a test writes one) lies in a temporary folder.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    window_ = std::make_unique<MainWindow>(folder_.path());
  }

  MainWindow& Window() { return *window_; }
  MainControls& Controls() { return window_->Controls(); }
  RecordStore& Records() { return window_->Records(); }

  // Records 1..count: channel c of record i holds i * 10 + c, callsign VZ4QLP.
  void FillRecords(int count) {
    Records().Clear();
    for (int i = 1; i <= count; ++i) {
      TelemetryRecord r;
      r.RxTime = RxTimeFor(i);
      r.Callsign = "VZ4QLP";
      r.ObcTime = std::to_string(1000 + i);
      for (int c = 0; c < kChannelCount; ++c) r.Values[static_cast<std::size_t>(c)] = i * 10 + c;
      Records().Append(r);
    }
  }

  // Changes the records FillRecords made: the store hands out no writable records, so they
  // are made again with the change, as a new load would.
  void ChangeRecords(const std::function<void(int index, TelemetryRecord& record)>& change) {
    std::vector<TelemetryRecord> records(Records().Records().begin(), Records().Records().end());
    Records().Clear();
    for (std::size_t i = 0; i < records.size(); ++i) {
      change(static_cast<int>(i + 1), records[i]);
      Records().Append(records[i]);
    }
  }
  void ChangeRecord(int index, const std::function<void(TelemetryRecord& record)>& change) {
    ChangeRecords([&](int i, TelemetryRecord& record) {
      if (i == index) change(record);
    });
  }
  // Leaves the first count records current, as a smaller load after a larger one does: the
  // entries beyond keep what they held.
  void KeepRecords(int count) {
    std::vector<TelemetryRecord> records(Records().Records().begin(), Records().Records().begin() + count);
    Records().Clear();
    for (const TelemetryRecord& record : records) Records().Append(record);
  }

  // Records 1..count shown as a finished load shows them: counter, selector, channel 1
  // charted, the record at the selector.
  void Load(int count) {
    FillRecords(count);
    Window().RefreshAfterLoad();
  }

  QTemporaryDir folder_;
  std::unique_ptr<MainWindow> window_;
};

}  // namespace bt::test
