// The operator's limits on show: the marks of values beyond them and of a mode that calls
// for attention, and the chart's limit lines, red rows and mark of the record on display.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <string>

#include "ui/channel_chart.h"
#include "ui/limit_marks.h"
#include "test_ui_command_fixture.h"

namespace bt::test {
namespace {

// A window started with limits.ini in its program folder. Every beacon of KissLog has
// 7.62 V and -128 C on the battery: beyond the red high voltage and the red low temperature.
class LimitMarksTest : public CommandTest {
 protected:
  void SetUp() override {
    QFile file(folder_.filePath(QStringLiteral("limits.ini")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Battery Voltage = 6.5, 6.8, 7.0, 7.5\nBattery Temperature = -40, -20\nCurrent In = , , 850\n");
    file.close();
    CommandTest::SetUp();
  }
  QString Symbol(int channel) {
    auto* label = Window().findChild<QLabel*>(QStringLiteral("LimitMark%1").arg(channel));
    return label != nullptr && label->isVisible() ? label->text() : QString();
  }
  bool Framed(int channel) {
    auto* frame = Window().findChild<QFrame*>(QStringLiteral("LimitFrame%1").arg(channel));
    return frame != nullptr && frame->isVisible();
  }
  void Show(int record) {
    Controls().RecordSelector->setValue(record);
    QApplication::processEvents();
  }
};

TEST_F(LimitMarksTest, ValuesBeyondALimitAreFramedMarkedAndDescribed) {
  Window().show();
  // CRITICAL, NORMAL MODE, SAFE MODE.
  OpenKiss({WriteLog(QStringLiteral("pass.kss"), KissLog(std::vector<std::uint8_t>{0x00, 0xA5, 0x40}))});
  Show(1);
  struct Expected {
    int channel;
    const char* symbol;
    const char* description;
  };
  const Expected expected[] = {
      {0, "", ""},
      {1, "\u25B2", "above the red limit 7.5"},
      {2, "\u25B2", "above the yellow limit 850"},  // 900 mA
      {3, "", ""},
      {8, "\u25BC", "below the red limit -40"},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.channel);
    EXPECT_EQ(Symbol(e.channel), QString::fromUtf8(e.symbol));
    EXPECT_EQ(Framed(e.channel), *e.symbol != '\0');
    EXPECT_EQ(Controls().ValueBox[static_cast<std::size_t>(e.channel)]->accessibleDescription(),
              QString::fromUtf8(e.description));
  }
  // The box keeps its own text and colours: the frame lies around it, under it.
  EXPECT_EQ(Controls().ValueBox[1]->text(), QStringLiteral("7.62"));
}

TEST_F(LimitMarksTest, ARedOrYellowModeIsBoldAndColouredAndOthersAsBefore) {
  Window().show();
  const QColor plain = Controls().ModeLabel->palette().color(QPalette::WindowText);
  OpenKiss({WriteLog(QStringLiteral("pass.kss"), KissLog(std::vector<std::uint8_t>{0x00, 0xA5, 0x40}))});
  struct Case {
    int record;
    const char* mode;
    bool bold;
    QColor colour;
  };
  const Case cases[] = {{1, "CRITICAL", true, kRedText}, {2, "NORMAL MODE", false, plain}, {3, "SAFE MODE", true, kYellowText}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Show(c.record);
    EXPECT_EQ(Controls().ModeLabel->text(), QLatin1String(c.mode));
    EXPECT_EQ(Controls().ModeLabel->font().bold(), c.bold);
    EXPECT_EQ(Controls().ModeLabel->palette().color(QPalette::WindowText), c.colour);
  }
}

TEST_F(LimitMarksTest, AnEmptyStoreTakesTheMarksAway) {
  Window().show();
  OpenKiss({WriteLog(QStringLiteral("pass.kss"), KissLog(2))});
  ASSERT_EQ(Symbol(1), QStringLiteral("\u25B2"));
  OpenKiss({WriteLog(QStringLiteral("empty.kss"), std::string())});
  EXPECT_EQ(Symbol(1), QString());
  EXPECT_FALSE(Framed(1));
  EXPECT_EQ(Controls().ValueBox[1]->accessibleDescription(), QString());
}

// Red pixels of the chart's plot area: bars beyond a red limit and its dashed line.
int RedPixels(const QImage& image) {
  int red = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() > 150 && c.green() < 60 && c.blue() < 60) ++red;
    }
  }
  return red;
}

TEST_F(LimitMarksTest, TheChartDrawsRowsBeyondRedInRedAndMarksTheRecordOnDisplay) {
  Window().show();
  OpenKiss({WriteLog(QStringLiteral("pass.kss"), KissLog(3))});
  ChannelChart& chart = Window().Chart();
  // Channel 1 is charted after a load: every row beyond its red high limit.
  for (int row = 1; row <= 3; ++row) EXPECT_TRUE(chart.RowBeyondRed(row)) << row;
  const int redWithLimits = RedPixels(chart.Widget()->grab().toImage());
  EXPECT_GT(redWithLimits, 100) << "red bars";

  // Current Out has no limits: nothing red.
  Controls().ChannelSelector[3]->click();
  QApplication::processEvents();
  EXPECT_FALSE(chart.RowBeyondRed(1));
  EXPECT_EQ(RedPixels(chart.Widget()->grab().toImage()), 0);

  Show(2);
  EXPECT_EQ(chart.MarkedRow(), 2);
  Show(3);
  EXPECT_EQ(chart.MarkedRow(), 3);
}

}  // namespace
}  // namespace bt::test
