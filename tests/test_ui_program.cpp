// The window program's command line, run as a separate process: what it answers before a
// window is made, and that it says plainly when there is no display to open one on.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "core/version.h"

namespace bt::test {
namespace {

struct Outcome {
  int exitCode = -1;
  QString out;
  QString err;
};

// No display at all unless the caller gives one: the options must not need it.
Outcome RunProgram(const QStringList& arguments, const QStringList& extraEnvironment = {}) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(QLatin1String(name));
  for (const QString& pair : extraEnvironment) {
    const qsizetype at = pair.indexOf(QLatin1Char('='));
    environment.insert(pair.left(at), pair.mid(at + 1));
  }
  QProcess process;
  process.setProcessEnvironment(environment);
  process.start(QStringLiteral(BT_BEACON_TELEMETRY), arguments);
  Outcome outcome;
  if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit) {
    process.kill();
    process.waitForFinished();
    return outcome;
  }
  outcome.exitCode = process.exitCode();
  outcome.out = QString::fromUtf8(process.readAllStandardOutput());
  outcome.err = QString::fromUtf8(process.readAllStandardError());
  return outcome;
}

TEST(ProgramTest, HelpAndVersionGoToStandardOutputWithoutADisplay) {
  const QString version = QStringLiteral("beacon-telemetry ") + QString::fromUtf8(kVersion.data(), kVersion.size()) +
                          QLatin1Char('\n');
  struct Case {
    QStringList arguments;
    bool help;
  };
  for (const Case& c : {Case{{QStringLiteral("--help")}, true}, Case{{QStringLiteral("-h")}, true},
                        Case{{QStringLiteral("--kiss"), QStringLiteral("--help")}, true},
                        Case{{QStringLiteral("--version")}, false},
                        Case{{QStringLiteral("some.kss"), QStringLiteral("--version")}, false}}) {
    SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
    const Outcome outcome = RunProgram(c.arguments);
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.err, QString());
    if (c.help) {
      EXPECT_TRUE(outcome.out.startsWith(QLatin1String("Usage: beacon-telemetry "))) << outcome.out.toStdString();
      for (const char* option : {"--kiss", "--text", "--help", "--version"})
        EXPECT_TRUE(outcome.out.contains(QLatin1String(option))) << option;
    } else {
      EXPECT_EQ(outcome.out, version);
    }
  }
}

TEST(ProgramTest, AfterDoubleDashHelpIsAFileName) {
  // "--help" here names a file, so the program goes on to open its window, which it cannot.
  const Outcome outcome = RunProgram({QStringLiteral("--"), QStringLiteral("--help")});
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.out, QString());
}

TEST(ProgramTest, NoDisplayIsOneLineOnStandardErrorAndExitOne) {
  const Outcome outcome = RunProgram({});
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.out, QString());
  EXPECT_TRUE(outcome.err.startsWith(QLatin1String("beacon-telemetry: "))) << outcome.err.toStdString();
  EXPECT_TRUE(outcome.err.contains(QLatin1String("display"))) << outcome.err.toStdString();
  EXPECT_EQ(outcome.err.count(QLatin1Char('\n')), 1) << outcome.err.toStdString();
}

TEST(ProgramTest, AChosenPlatformStillReachesTheWindowsOwnArgumentCheck) {
  // With a platform given the display check steps aside; the bad option is then reported as before.
  const Outcome outcome = RunProgram({QStringLiteral("--bogus")}, {QStringLiteral("QT_QPA_PLATFORM=offscreen")});
  EXPECT_EQ(outcome.exitCode, 2);
  EXPECT_TRUE(outcome.err.contains(QLatin1String("unknown option --bogus"))) << outcome.err.toStdString();
}

}  // namespace
}  // namespace bt::test
