// The chart's fast paths leave the picture as it was: with more rows than pixel columns the
// bars paint only a few rows of each column, and that picture must be the one painting
// every row gives, pixel for pixel, whatever the shape of the data and the visible rows.
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QImage>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ui/channel_chart.h"

namespace bt::test {
namespace {

enum class Shape { Flat, Ramp, Noise, Spikes, Gaps };

const char* Name(Shape shape) {
  switch (shape) {
    case Shape::Flat:
      return "flat";
    case Shape::Ramp:
      return "ramp";
    case Shape::Noise:
      return "noise";
    case Shape::Spikes:
      return "spikes";
    case Shape::Gaps:
      return "gaps";
  }
  return "?";
}

// Row values of a shape; the same rows every run.
std::vector<double> Values(Shape shape, int rows) {
  std::vector<double> values(static_cast<std::size_t>(rows));
  std::mt19937 random(7);
  std::uniform_real_distribution<double> noise(-40.0, 100.0);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double x = static_cast<double>(i);
    switch (shape) {
      case Shape::Flat:
        values[i] = 7.6;
        break;
      case Shape::Ramp:
        values[i] = 3.0 + x * 0.25;
        break;
      case Shape::Noise:
        values[i] = std::round(noise(random) * 100.0) / 100.0;
        break;
      case Shape::Spikes:
        // A low steady level with lone rows far above and below it.
        values[i] = i % 97 == 13 ? 120.0 : i % 211 == 50 ? -60.0 : 2.0;
        break;
      case Shape::Gaps:
        // Runs of rows without a value between rows that have one.
        values[i] = (i / 5) % 3 == 1 ? std::numeric_limits<double>::quiet_NaN() : 20.0 + 10.0 * std::sin(x * 0.01);
        break;
    }
  }
  return values;
}

struct Difference {
  int pixels = 0;
  QRect where;  // around every pixel that differs
};

Difference Compare(const QImage& a, const QImage& b) {
  Difference d;
  if (a.size() != b.size()) return {-1, {}};
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      if (a.pixel(x, y) == b.pixel(x, y)) continue;
      ++d.pixels;
      d.where |= QRect(x, y, 1, 1);
    }
  }
  return d;
}

class ChartPixelsTest : public ::testing::Test {
 protected:
  void Fill(const std::vector<double>& values) { chart_.SetSeries(values, {}); }

  // The plot as painted now, with or without thinning; the visible rows stay as they are.
  QImage Picture(bool thinning) {
    chart_.SetPixelThinning(thinning);
    // Twice: new data may widen the value axis' labels, which moves the plot area once
    // the first paint has measured them.
    chart_.Render();
    chart_.Render();
    return chart_.Widget()->grab().toImage();
  }

  ChannelChart chart_;
};

TEST_F(ChartPixelsTest, ThinnedBarsPaintTheSamePixelsAsEveryRow) {
  const Shape shapes[] = {Shape::Flat, Shape::Ramp, Shape::Noise, Shape::Spikes, Shape::Gaps};
  const int rowCounts[] = {10, 100, 650, 1000, 2345, 5000, 10000};
  // The window's chart size, a lower one (where a flat top lands on the pixel row that
  // showed notches) and an odd one, so that rows fall on pixel columns differently.
  const QSize sizes[] = {QSize(673, 289), QSize(673, 282), QSize(517, 203)};
  enum class View { All, Zoomed, Panned };
  const View views[] = {View::All, View::Zoomed, View::Panned};
  for (const QSize size : sizes) {
    chart_.Widget()->resize(size);
    chart_.Widget()->grab();  // delivers the resize, which a hidden widget keeps pending
    for (const Shape shape : shapes) {
      for (const int rows : rowCounts) {
        Fill(Values(shape, rows));
        for (const View view : views) {
          chart_.ShowAllRows();
          chart_.Render();
          if (view != View::All) chart_.ZoomAround(rows * 0.4, 0.37);
          if (view == View::Panned) chart_.PanBy(rows * 0.0731);
          const QImage full = Picture(false);
          const QImage thinned = Picture(true);
          const Difference d = Compare(thinned, full);
          EXPECT_EQ(d.pixels, 0) << Name(shape) << ", " << rows << " rows, " << size.width() << " x " << size.height()
                                 << (view == View::All ? ", all rows" : view == View::Zoomed ? ", zoomed" : ", panned")
                                 << ": pixels differ within " << d.where.x() << "," << d.where.y() << " "
                                 << d.where.width() << " x " << d.where.height();
          // The thinned picture was thinned: dense views paint fewer bars than rows.
          const auto* bars = qobject_cast<QCPBars*>(chart_.Plot()->plottable(0));
          ASSERT_NE(bars, nullptr);
          const int visible = chart_.LastVisibleRow() - chart_.FirstVisibleRow() + 1;
          if (visible > 2 * chart_.Plot()->axisRect()->width()) {
            EXPECT_LT(bars->data()->size(), visible);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace bt::test
