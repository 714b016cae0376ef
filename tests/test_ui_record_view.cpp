// The record view: the record at the selector with its values, times, satellite, mode
// and rails, and the counter beside the selector.
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <string>

#include "test_ui_fixture.h"
#include "ui/layout.h"

namespace bt::test {
namespace {

// Each test drives the view either by calling HScroll1_Change directly or by moving the selector,
// whose new value alone is enough to update the view.
class RecordViewTest : public WindowTest {
 protected:
  // One record with the given flags and callsign, shown through the selector at 1.
  void ShowOne(double flags, const std::string& callsign = "VZ4QLP") {
    FillRecords(1);
    ChangeRecord(1, [&](TelemetryRecord& r) { r.Values[0] = flags; });
    ChangeRecord(1, [&](TelemetryRecord& r) { r.Callsign = callsign; });
    // The selector stays at 1, so setting its maximum to 1 does not move it and sends no change;
    // HScroll1_Change is called by hand so the view is refreshed.
    Window().SetRecordSelectorMaximum(1);
    Window().HScroll1_Change();
  }

  // Reads each rail indicator's fill into one character, R1 first, so a whole row of rails
  // compares as a string such as "100101".
  QString Rails() {
    QString states;
    for (QFrame* rail : Controls().RailIndicator) {
      const QColor fill = FillColour(rail);
      // Any other fill becomes '?', such as the grey (224, 224, 224) the rails have before a
      // record is shown, so an unset rail can never pass as on or off.
      states += fill == QColor(192, 255, 192) ? QLatin1Char('1') : fill == QColor(255, 192, 192) ? QLatin1Char('0') : QLatin1Char('?');
    }
    return states;
  }
};

TEST_F(RecordViewTest, FlagsByteGivesModeAndRails) {
  struct Case {
    double flags;
    const char* box;
    const char* mode;
    const char* rails;  // R1..R6, 1 light green, 0 light red
  };
  // Read against the rails, the rows put R1 on bit 5 and R6 on bit 0 of the flags: 0x85 sets bits
  // 7, 2 and 0 and lights R4 and R6; 0xA5 adds bit 5 and lights R1 too; 0x40 alone lights none.
  // The box shows hex without leading zeros.
  const Case cases[] = {
      {0, "0x0", "CRITICAL", "000000"},
      {0x40, "0x40", "SAFE MODE", "000000"},
      {0x85, "0x85", "NORMAL MODE", "000101"},
      {0xA5, "0xA5", "NORMAL MODE", "100101"},
      {255, "0xFF", "FULL MODE", "111111"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    ShowOne(c.flags);
    EXPECT_EQ(Controls().ValueBox[0]->text(), QLatin1String(c.box));
    EXPECT_EQ(Controls().ModeLabel->text(), QLatin1String(c.mode));
    EXPECT_EQ(Rails(), QLatin1String(c.rails));
  }
}

TEST_F(RecordViewTest, ModeTextEndsInsideTheWindow) {
  ShowOne(0x85);
  QLabel* mode = Controls().ModeLabel;
  // The room from the label's left edge to the client area's right edge; the text's pixel width
  // must fit in it, so the mode is not cut off at the window's border.
  const int visible = Window().ClientArea()->width() - mode->x();
  EXPECT_LE(QFontMetrics(mode->font()).horizontalAdvance(mode->text()), visible);
}

TEST_F(RecordViewTest, ValuesUseTheirChannelFormatAndTheUsersDecimalSeparator) {
  struct Case {
    QLocale locale;
    const char* expected[4];  // channels 1, 2, 3, 6
  };
  // Channel 2 rounds 10.588235294 to two places, channel 3 gives a whole number two places and no
  // group separator, and channel 6 shows no decimals; only the decimal separator follows the
  // locale.
  const Case cases[] = {
      {QLocale::c(), {"4.42", "10.59", "2700.00", "-5"}},
      {QLocale(QLocale::German, QLocale::Germany), {"4,42", "10,59", "2700,00", "-5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale.name().toStdString());
    ScopedLocale locale(c.locale);
    FillRecords(1);
    ChangeRecord(1, [&](TelemetryRecord& r) { r.Values[1] = 4.42; });
    ChangeRecord(1, [&](TelemetryRecord& r) { r.Values[2] = 10.588235294; });
    ChangeRecord(1, [&](TelemetryRecord& r) { r.Values[3] = 2700; });
    ChangeRecord(1, [&](TelemetryRecord& r) { r.Values[6] = -5; });
    Window().SetRecordSelectorMaximum(1);
    Window().HScroll1_Change();
    EXPECT_EQ(Controls().ValueBox[1]->text(), QLatin1String(c.expected[0]));
    EXPECT_EQ(Controls().ValueBox[2]->text(), QLatin1String(c.expected[1]));
    EXPECT_EQ(Controls().ValueBox[3]->text(), QLatin1String(c.expected[2]));
    EXPECT_EQ(Controls().ValueBox[6]->text(), QLatin1String(c.expected[3]));
  }
}

TEST_F(RecordViewTest, TimesAndSatellite) {
  FillRecords(2);
  ChangeRecord(2, [&](TelemetryRecord& r) { r.Callsign = "VZ8HRW"; });
  ChangeRecord(2, [&](TelemetryRecord& r) { r.RxTime = "2016-06-19 12:34:56"; });
  ChangeRecord(2, [&](TelemetryRecord& r) { r.ObcTime = "4294967295"; });
  Window().SetRecordSelectorMaximum(2);
  // Moving the selector to 2 is enough to show record 2, with no direct call to HScroll1_Change.
  Controls().RecordSelector->setValue(2);
  EXPECT_EQ(Controls().RxTimeLabel->text(), QStringLiteral("2016-06-19 12:34:56"));
  EXPECT_EQ(Controls().RxTimeLabel->toolTip(), QStringLiteral("Reception time (UTC)"));
  EXPECT_EQ(Controls().ObcTimeLabel->text(), QStringLiteral("4294967295"));
  // The satellite's name follows the callsign in brackets; record 1 still has the callsign
  // FillRecords gave it, VZ4QLP.
  EXPECT_EQ(Controls().SatelliteLabel->text(), QStringLiteral("VZ8HRW (TESK-RN4)"));
  Controls().RecordSelector->setValue(1);
  EXPECT_EQ(Controls().SatelliteLabel->text(), QStringLiteral("VZ4QLP (VALMORA-5)"));
}

// A callsign that is unknown, differs only in case or is empty leaves the label as the last known
// one set it; before any known one the label stays empty.
TEST_F(RecordViewTest, UnknownCallsignKeepsTheSatelliteLabel) {
  ShowOne(0, "XX1ABC");
  EXPECT_TRUE(Controls().SatelliteLabel->text().isEmpty()) << "first record after start-up";
  ShowOne(0, "VZ8HRW");
  ShowOne(0, "vz4qlp");  // lower case is not recognised
  EXPECT_EQ(Controls().SatelliteLabel->text(), QStringLiteral("VZ8HRW (TESK-RN4)"));
  ShowOne(0, "");
  EXPECT_EQ(Controls().SatelliteLabel->text(), QStringLiteral("VZ8HRW (TESK-RN4)"));
}

TEST_F(RecordViewTest, TextsAreOneBytePerCharacter) {
  FillRecords(1);
  ChangeRecord(1, [&](TelemetryRecord& r) { r.RxTime = "2016-06-19 08:00:00 \xE9\xFF"; });
  Window().SetRecordSelectorMaximum(1);
  Window().HScroll1_Change();
  const QString text = Controls().RxTimeLabel->text();
  // Each byte becomes the character of the same number, as Latin-1 would, and is not decoded as
  // UTF-8: 20 characters of time and space plus these 2 gives 22.
  ASSERT_EQ(text.size(), 22);
  EXPECT_EQ(text.at(20), QChar(0xE9));
  EXPECT_EQ(text.at(21), QChar(0xFF));
}

TEST_F(RecordViewTest, SelectorChoosesTheRecordAndTheCounterFollows) {
  FillRecords(3);
  Window().SetRecordSelectorMaximum(3);
  Controls().RecordSelector->setValue(3);
  EXPECT_EQ(Controls().RecordCounter->text(), QStringLiteral("#3 / 3"));
  // Channel 8 of record n holds n followed by 8, so the box tells which record is shown: 38 for
  // record 3, 28 for record 2.
  EXPECT_EQ(Controls().ValueBox[8]->text(), QStringLiteral("38")) << "the last record";
  Controls().RecordSelector->setValue(2);
  EXPECT_EQ(Controls().RecordCounter->text(), QStringLiteral("#2 / 3"));
  EXPECT_EQ(Controls().ValueBox[8]->text(), QStringLiteral("28"));

  // A new maximum below the value brings the selector down, and the view with it.
  Controls().RecordSelector->setValue(3);
  Window().SetRecordSelectorMaximum(2);
  EXPECT_EQ(Controls().RecordSelector->value(), 2);
  // The view follows the selector down to record 2, but the counter's total stays 3, because it
  // counts the records and not the selector's range.
  EXPECT_EQ(Controls().RecordCounter->text(), QStringLiteral("#2 / 3"));
}

TEST_F(RecordViewTest, SelectorBeyondTheRecordsChangesNothing) {
  // No records, selector at 1: not even the counter changes.
  Window().HScroll1_Change();
  // With no records, the counter, the value boxes and the rails keep their start-up look: empty
  // text and grey rails.
  EXPECT_TRUE(Controls().RecordCounter->text().isEmpty());
  EXPECT_TRUE(Controls().ValueBox[1]->text().isEmpty());
  EXPECT_EQ(FillColour(Controls().RailIndicator[0]), QColor(224, 224, 224));

  // Records shown, then fewer records than the selector's value: the view stays.
  FillRecords(5);
  Window().SetRecordSelectorMaximum(5);
  Controls().RecordSelector->setValue(5);
  KeepRecords(2);
  // After KeepRecords(2) the selector's value of 5 lies beyond the last record, so this refresh
  // changes nothing and record 5 stays in view with its old counter.
  Window().HScroll1_Change();
  EXPECT_EQ(Controls().RecordCounter->text(), QStringLiteral("#5 / 5"));
  EXPECT_EQ(Controls().ValueBox[8]->text(), QStringLiteral("58"));
}

TEST_F(RecordViewTest, MaximumZeroKeepsTheSelectorAtOneAndShowsNothing) {
  FillRecords(4);
  Window().SetRecordSelectorMaximum(4);
  Controls().RecordSelector->setValue(4);
  KeepRecords(0);
  Window().SetRecordSelectorMaximum(0);
  EXPECT_EQ(Window().RecordSelectorMaximum(), 0);
  QScrollBar* selector = Controls().RecordSelector;
  // The window reports a maximum of 0, but the scroll bar keeps its minimum and value at 1; with
  // no records, value 1 must then leave the counter as it was.
  EXPECT_EQ(selector->minimum(), 1);
  EXPECT_EQ(selector->value(), 1);
  const QString counter = Controls().RecordCounter->text();
  Window().HScroll1_Change();
  EXPECT_EQ(Controls().RecordCounter->text(), counter);

  FillRecords(3);
  Window().SetRecordSelectorMaximum(3);
  // Filling again gives an ordinary range from 1 to 3; the zero maximum left nothing behind in the
  // minimum.
  EXPECT_EQ(selector->minimum(), 1);
  EXPECT_EQ(selector->maximum(), 3);
}

TEST_F(RecordViewTest, LongCounterIsNeverCut) {
  FillRecords(kRecordCapacity);
  Window().SetRecordSelectorMaximum(kRecordCapacity);
  Controls().RecordSelector->setValue(kRecordCapacity);
  QLineEdit* counter = Controls().RecordCounter;
  EXPECT_EQ(counter->text(), QStringLiteral("#10000 / 10000"));
  // The counter must be at least 4 pixels wider than its text, so no digit of "#10000 / 10000" is
  // clipped by the frame.
  EXPECT_LE(QFontMetrics(counter->font()).horizontalAdvance(counter->text()) + 4, counter->width());
  const QRect table = TableGeometry("RecordCounter");
  // A long count widens the counter to the left: its right edge stays on the table's right edge
  // and its left edge stays right of the status line.
  EXPECT_EQ(counter->geometry().right(), table.right()) << "the counter stays right-aligned beside the selector";
  EXPECT_GT(counter->x(), Controls().StatusLine->geometry().right());

  Controls().RecordSelector->setValue(1);
  Window().SetRecordSelectorMaximum(1);
  KeepRecords(1);
  Window().HScroll1_Change();
  // Back at one record, the counter returns exactly to the box the layout table gives it.
  EXPECT_EQ(counter->geometry(), table) << "a short count fits the table's box";
}

}  // namespace
}  // namespace bt::test
