// The snapshot button: the BMP picture, the status texts, and the converter, played by a
// small script on PATH that records its arguments; without it, the PNG written by the
// window itself.
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include "test_ui_command_fixture.h"

namespace bt::test {
namespace {

// PATH for the lifetime of the guard.
class ScopedPath {
 public:
  explicit ScopedPath(const QString& path) : saved_(qgetenv("PATH")) { qputenv("PATH", QFile::encodeName(path)); }
  ~ScopedPath() { qputenv("PATH", saved_); }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  QByteArray saved_;
};

class SnapshotTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    ASSERT_TRUE(tools_.isValid());
    ASSERT_TRUE(pictures_.isValid());
    argsFile_ = tools_.filePath(QStringLiteral("args.txt"));
  }

  void TearDown() override {
    // A finished converter's process object is deleted later; no leak may outlive the test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    CommandTest::TearDown();
  }

  // The stand-in converter: writes its arguments one per line, then exits with exitCode.
  void InstallConverter(int exitCode) {
    const QString script = tools_.filePath(QStringLiteral("nconvert"));
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Shell built-ins only: PATH holds nothing but this folder.
    file.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1'\nexit %2\n")
                   .arg(argsFile_)
                   .arg(exitCode)
                   .toUtf8());
    file.close();
    ASSERT_TRUE(file.setPermissions(file.permissions() | QFile::ExeOwner | QFile::ExeUser));
  }

  QStringList ConverterArguments() {
    QFile file(argsFile_);
    if (!file.open(QIODevice::ReadOnly)) return {QStringLiteral("<the converter did not run>")};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
  }

  // Shows the window, with the image folder and a loaded log as given.
  void Prepare(const QString& imageFolder, const QString& logName) {
    Window().SetImageFolder(PathBytes(imageFolder));
    if (!logName.isEmpty()) OpenKiss({WriteLog(logName, KissLog(3))});
    Window().show();
    QApplication::processEvents();
  }

  bool WaitForStatus(const QString& text) {
    return QTest::qWaitFor([&] { return Status() == text; }, 10000);
  }

  QTemporaryDir tools_;
  QTemporaryDir pictures_;
  QString argsFile_;
};

TEST_F(SnapshotTest, PictureIsSavedAndConvertedWithTheNameAsOneArgument) {
  InstallConverter(0);
  const ScopedPath path(tools_.path());
  const QString folder = pictures_.filePath(QStringLiteral("my pictures")) + QLatin1Char('/');
  ASSERT_TRUE(QDir().mkpath(folder));
  Prepare(folder, QStringLiteral("pass 1.kss"));
  const QString bmp = folder + QStringLiteral("pass 1.bmp");
  const QString png = folder + QStringLiteral("pass 1.png");

  Window().TakeSnapshot();
  EXPECT_EQ(Status(), bmp + QStringLiteral(" saved"));
  EXPECT_FALSE(Controls().BarChartToggle->isHidden());
  EXPECT_FALSE(Controls().SnapshotButton->isHidden());
  EXPECT_TRUE(Controls().BarChartToggle->isChecked());

  const QImage picture(bmp, "BMP");
  ASSERT_FALSE(picture.isNull());
  EXPECT_EQ(picture.size(), QSize(703, 457));
  EXPECT_EQ(Controls().SnapshotSurface->pixmap().toImage().convertToFormat(picture.format()), picture)
      << "the surface holds the picture that was saved";
  // Where the button was, the picture shows the window's grey only.
  const QRect button = Controls().SnapshotButton->geometry();
  int other = 0;
  for (int y = button.top(); y <= button.bottom(); ++y) {
    for (int x = button.left(); x <= button.right(); ++x) other += picture.pixelColor(x, y) == QColor(240, 240, 240) ? 0 : 1;
  }
  EXPECT_EQ(other, 0);

  ASSERT_TRUE(WaitForStatus(png + QStringLiteral(" converted and saved"))) << Status().toStdString();
  EXPECT_EQ(ConverterArguments(), (QStringList{QStringLiteral("-out"), QStringLiteral("png"), QStringLiteral("-transpcolor"),
                                               QStringLiteral("240"), QStringLiteral("240"), QStringLiteral("240"),
                                               QStringLiteral("-colors"), QStringLiteral("256"), QStringLiteral("-quiet"),
                                               QStringLiteral("-D"), bmp}));
  EXPECT_TRUE(messages_.empty());
}

TEST_F(SnapshotTest, BeforeAnyLoadAFailingConverterIsReported) {
  InstallConverter(1);
  const ScopedPath path(tools_.path());
  const QString folder = pictures_.path() + QLatin1Char('/');
  Prepare(folder, QString());
  Window().TakeSnapshot();
  EXPECT_EQ(Status(), folder + QStringLiteral("snapshot.bmp saved"));
  EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("snapshot.bmp")));
  EXPECT_TRUE(WaitForStatus(folder + QStringLiteral("snapshot.png could not be converted (exit code 1)")))
      << Status().toStdString();
  EXPECT_TRUE(messages_.empty());
}

TEST_F(SnapshotTest, WithoutTheConverterTheWindowWritesTheSamePng) {
  const ScopedPath path(tools_.path());  // without the converter
  const QString folder = pictures_.path() + QLatin1Char('/');
  Prepare(folder, QStringLiteral("pass.kss"));
  const QString bmp = folder + QStringLiteral("pass.bmp");
  const QString png = folder + QStringLiteral("pass.png");
  Window().TakeSnapshot();
  ASSERT_TRUE(WaitForStatus(bmp + QStringLiteral(" saved PNG saved (built-in converter)"))) << Status().toStdString();
  EXPECT_TRUE(messages_.empty());

  // The converter's picture: the BMP's pixels, with the window's grey transparent.
  const QImage picture = QImage(bmp, "BMP").convertToFormat(QImage::Format_ARGB32);
  const QImage converted = QImage(png, "PNG").convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(converted.size(), picture.size());
  int greys = 0;
  int different = 0;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      const QRgb want = picture.pixel(x, y);
      const QRgb got = converted.pixel(x, y);
      if (want == qRgb(240, 240, 240)) {
        ++greys;
        different += qAlpha(got) == 0 ? 0 : 1;
      } else {
        different += got == want ? 0 : 1;
      }
    }
  }
  EXPECT_GT(greys, 0);
  EXPECT_EQ(different, 0);
}

TEST_F(SnapshotTest, ConverterNotFoundAndPngNotWritableShowsTheMessage) {
  const ScopedPath path(tools_.path());  // without the converter
  const QString folder = pictures_.path() + QLatin1Char('/');
  // A folder where the PNG would go: the BMP can be written, the PNG cannot (even by root).
  ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("pass.png")));
  Prepare(folder, QStringLiteral("pass.kss"));
  Window().TakeSnapshot();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !messages_.empty(); }, 10000));
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text, QStringLiteral("nconvert.exe not found"));
  EXPECT_EQ(messages_[0].title, QStringLiteral("Error"));
  EXPECT_EQ(messages_[0].icon, QMessageBox::Information);
  EXPECT_EQ(Status(), folder + QStringLiteral("pass.bmp saved"));
  EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("pass.bmp")));
  EXPECT_FALSE(Controls().SnapshotButton->isHidden());
}

// A converter that ends after a later command: its result must not replace that command's
// status text. The stand-in waits, with shell built-ins only, until the test lets it go.
TEST_F(SnapshotTest, LateConverterLeavesALaterCommandsStatus) {
  const QString release = tools_.filePath(QStringLiteral("release"));
  {
    QFile file(tools_.filePath(QStringLiteral("nconvert")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("#!/bin/sh\nwhile [ ! -e '%1' ]; do :; done\necho done > '%2'\nexit 0\n")
                   .arg(release, argsFile_)
                   .toUtf8());
    file.close();
    ASSERT_TRUE(file.setPermissions(file.permissions() | QFile::ExeOwner | QFile::ExeUser));
  }
  const ScopedPath path(tools_.path());
  const QString folder = pictures_.path() + QLatin1Char('/');
  Prepare(folder, QStringLiteral("pass.kss"));
  Window().TakeSnapshot();
  EXPECT_EQ(Status(), folder + QStringLiteral("pass.bmp saved"));

  Window().WriteCSVFile_Click();  // a later command with a status of its own
  const QString later = Status();
  ASSERT_TRUE(later.endsWith(QStringLiteral(" has been written"))) << later.toStdString();
  QFile(release).open(QIODevice::WriteOnly);
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(argsFile_); }, 10000));
  QTest::qWait(300);  // the converter's end reaches the window
  EXPECT_EQ(Status(), later);
}

TEST_F(SnapshotTest, PictureThatCannotBeWrittenStartsNoConverter) {
  InstallConverter(0);
  const ScopedPath path(tools_.path());
  const QString folder = pictures_.filePath(QStringLiteral("missing")) + QLatin1Char('/');
  Prepare(folder, QStringLiteral("pass.kss"));
  Window().TakeSnapshot();
  EXPECT_EQ(Status(), folder + QStringLiteral("pass.bmp could not be written"));
  EXPECT_FALSE(Controls().BarChartToggle->isHidden());
  EXPECT_FALSE(Controls().SnapshotButton->isHidden());
  QTest::qWait(300);
  EXPECT_FALSE(QFileInfo::exists(argsFile_)) << "the converter ran";
  EXPECT_EQ(Status(), folder + QStringLiteral("pass.bmp could not be written"));
  EXPECT_TRUE(messages_.empty());
}

}  // namespace
}  // namespace bt::test
