// Shared by the tests of the window's commands: a window whose file dialog and message
// boxes are stand-ins, small KISS and hex-dump logs with known beacons, and file helpers.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "input/kiss_reader.h"
#include "test_ui_fixture.h"
#include "ui/dialogs.h"
#include "ui/ui_support.h"

namespace bt {

// Readable parameters in test names and failures.
inline void PrintTo(LogKind kind, std::ostream* os) {
  *os << (kind == LogKind::Kiss ? "KISS" : kind == LogKind::Text ? "text" : "SatNOGS");
}

}  // namespace bt

namespace bt::test {

// A beacon payload of VZ4QLP. With flags 0xA5 the window shows 0xA5, 7.62, 900.00,
// 800.00, 1100.00, 1800.00, -5, 20 and -128.
inline std::array<std::uint8_t, kBeaconPayloadSize> Payload(std::uint8_t flags = 0xA5) {
  return {0x00, 0x00, 0x00, 0x00,              // not read
          0x00, 0x00, 0x01, 0x00,              // on-board time 256
          'V',  'Z',  '4',  'Q',  'L', 'P',    // callsign
          flags,
          200,                                 // (200 * 16 + 4420) / 1000 = 7.62 V
          85,   51,   51,   102,               // 900, 800, 1100, 1800 mA
          0xFB, 0x14, 0x80};                   // -5, 20, -128 C
}

// A KISS log: a reception-time frame, then one beacon frame per flags byte.
inline std::string KissLog(const std::vector<std::uint8_t>& flags) {
  std::string time = std::string(1, '\0') + "2016-06-19 08:15:30";
  std::string log = StuffKissFrame({reinterpret_cast<const std::uint8_t*>(time.data()), time.size()});
  for (std::uint8_t f : flags) {
    const auto payload = Payload(f);
    std::array<std::uint8_t, kBeaconPayloadSize + 1> frame{};
    std::copy(payload.begin(), payload.end(), frame.begin() + 1);
    log += StuffKissFrame(frame);
  }
  return log;
}

inline std::string KissLog(int beacons) { return KissLog(std::vector<std::uint8_t>(static_cast<std::size_t>(beacons), 0xA5)); }

// A hex-dump log with the given number of beacons.
inline std::string TextLog(int beacons) {
  std::string log = "# test pass\n";
  const auto payload = Payload();
  for (int b = 0; b < beacons; ++b) {
    log += "2016-06-19 08:15:30\npdu_length = 23\n0000:";
    for (std::size_t i = 0; i < payload.size(); ++i) {
      if (i == 16) log += "\n0010:";
      log += ' ';
      log += HexByte(payload[i]);
    }
    log += "\n*********************************\n";
  }
  return log;
}

// The command tests' window: the dialog returns what a test queued (a cancel when the
// queue is empty), and message boxes are recorded instead of shown.
class CommandTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    ASSERT_TRUE(logs_.isValid());
    Window().ChooseLogFiles = [this](LogKind kind) {
      dialogKinds_.push_back(kind);
      if (choices_.empty()) return FileChoice{};
      FileChoice next = choices_.front();
      choices_.pop_front();
      return next;
    };
    Window().ShowMessage = [this](const MessageBoxRequest& request) { messages_.push_back(request); };
  }

  // Writes a file into the logs folder and returns its full path.
  QString WriteLog(const QString& name, const std::string& bytes) {
    const QString path = logs_.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    return path;
  }

  // The next dialog returns these paths, as a user's choice does.
  void Choose(const QStringList& paths) { choices_.push_back(ChoiceFromPaths(paths)); }
  void Cancel() { choices_.push_back(FileChoice{}); }

  // Runs the loading command of kind and waits for its end, as a user who watches the
  // load finish before doing anything else.
  void Open(LogKind kind) {
    Window().OpenLogFiles(kind);
    Window().WaitForLoad();
  }

  void OpenKiss(const QStringList& paths) {
    Choose(paths);
    Open(LogKind::Kiss);
  }

  QStringList FileListEntries() {
    QStringList entries;
    for (int i = 0; i < Controls().FileList->count(); ++i) entries.append(Controls().FileList->item(i)->text());
    return entries;
  }

  QString Status() { return Controls().StatusLine->text(); }

  QTemporaryDir logs_;
  std::deque<FileChoice> choices_;
  std::vector<LogKind> dialogKinds_;
  std::vector<MessageBoxRequest> messages_;
};

inline std::string ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "<cannot read " + path.toStdString() + ">";
  return file.readAll().toStdString();
}

}  // namespace bt::test
