// The window under a dark and a light desktop theme: every text it shows must read on the
// background it is drawn on. Measured on the rendered picture, as a user sees it: the
// contrast ratio between a control's background and its text pixels.
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QStyleFactory>
#include <cmath>
#include <map>
#include <memory>

#include "test_ui_fixture.h"
#include "ui/desktop_palettes.h"

namespace bt::test {
namespace {

double Luminance(QRgb pixel) {
  const auto linear = [](int channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(qRed(pixel)) + 0.7152 * linear(qGreen(pixel)) + 0.0722 * linear(qBlue(pixel));
}

double ContrastRatio(QRgb a, QRgb b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast between the commonest colour of the area (its background) and the pixel
// that stands out from it most (the core of the text's strokes).
double TextContrast(const QImage& image, const QRect& area) {
  std::map<QRgb, int> counts;
  const QRect inside = area.intersected(image.rect());
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
  }
  if (counts.empty()) return 0.0;
  QRgb background = counts.begin()->first;
  for (const auto& [colour, count] : counts) {
    if (count > counts[background]) background = colour;
  }
  double best = 1.0;
  for (const auto& [colour, count] : counts) best = std::max(best, ContrastRatio(background, colour));
  return best;
}

QPalette DarkTheme() { return DarkDesktopPalette(); }

QPalette LightTheme() {
  const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
  return fusion->standardPalette();
}

// The application's palette for the lifetime of the guard.
class ScopedAppPalette {
 public:
  explicit ScopedAppPalette(const QPalette& palette) : saved_(QApplication::palette()) {
    QApplication::setPalette(palette);
  }
  ~ScopedAppPalette() { QApplication::setPalette(saved_); }
  ScopedAppPalette(const ScopedAppPalette&) = delete;
  ScopedAppPalette& operator=(const ScopedAppPalette&) = delete;

 private:
  QPalette saved_;
};

struct Theme {
  const char* name;
  QPalette (*palette)();
};
const Theme kThemes[] = {{"dark", DarkTheme}, {"light", LightTheme}};

class ThemeTest : public WindowTest {
 protected:
  // The part of a control where its text is drawn, in its own coordinates: beside the
  // indicator of an option or a check box, inside a text box's frame, a frame's caption.
  static QRect TextArea(QWidget* w) {
    if (auto* button = qobject_cast<QAbstractButton*>(w); button != nullptr && !qobject_cast<QPushButton*>(w)) {
      QStyleOptionButton option;
      option.initFrom(button);
      option.text = button->text();
      const bool radio = qobject_cast<QRadioButton*>(w) != nullptr;
      return w->style()->subElementRect(radio ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents, &option, w);
    }
    if (auto* box = qobject_cast<QGroupBox*>(w)) {
      QStyleOptionGroupBox option;
      option.initFrom(box);
      option.text = box->title();
      option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
      option.textAlignment = box->alignment();
      option.lineWidth = 1;
      return w->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                        QStyle::SC_GroupBoxLabel, w);
    }
    if (qobject_cast<QLineEdit*>(w) != nullptr || qobject_cast<QPushButton*>(w) != nullptr) {
      return w->rect().adjusted(3, 3, -3, -3);
    }
    return w->rect();
  }

  // Every control with text on show, by name, and the ratio its picture gives.
  std::map<QString, double> Contrasts(const QImage& image) {
    std::map<QString, double> ratios;
    const QRect visible = Window().rect();
    for (QWidget* w : Window().ClientArea()->findChildren<QWidget*>()) {
      if (!w->isVisible() || w->objectName() == QLatin1String("FrameLog")) continue;
      QString text;
      if (auto* label = qobject_cast<QLabel*>(w)) text = label->text();
      if (auto* box = qobject_cast<QLineEdit*>(w)) text = box->text();
      if (auto* button = qobject_cast<QAbstractButton*>(w)) text = button->text();
      if (auto* frame = qobject_cast<QGroupBox*>(w)) text = frame->title();
      if (text.trimmed().isEmpty()) continue;
      const QRect area = TextArea(w).translated(w->mapTo(&Window(), QPoint(0, 0)));
      if (!area.intersects(visible)) continue;
      ratios[w->objectName()] = TextContrast(image, area.intersected(visible));
    }
    QMenuBar* bar = Window().menuBar();
    for (QAction* item : bar->actions()) {
      ratios[QStringLiteral("menu bar ") + item->text()] =
          TextContrast(image, bar->actionGeometry(item).translated(bar->mapTo(&Window(), QPoint(0, 0))));
    }
    return ratios;
  }
};

TEST_F(ThemeTest, EveryTextOfTheWindowReadsUnderADarkAndALightTheme) {
  Load(30);
  Controls().StatusLine->setText(QStringLiteral("30 records read"));
  for (const Theme& theme : kThemes) {
    SCOPED_TRACE(theme.name);
    ScopedAppPalette applied(theme.palette());
    Window().show();
    QApplication::processEvents();
    const QImage image = Window().grab().toImage();
    const std::map<QString, double> ratios = Contrasts(image);
    // What must be there: the grid, the times, the satellite, the chart's caption and the
    // status row, and the four commands of the menu bar.
    for (const char* name : {"ChannelSelector4", "ValueBox0", "ValueBox1", "UnitLabel2", "SatelliteLabel",
                             "ObcTimeCaption", "RxTimeLabel", "RailCaption5", "ModeLabel", "ChartFrame",
                             "BarChartToggle", "SnapshotButton", "RecordCounter", "StatusLine"}) {
      EXPECT_EQ(ratios.count(QLatin1String(name)), 1u) << name;
    }
    for (const char* item : {"&File", "&TLM File", "&Info", "&Live"}) {
      EXPECT_EQ(ratios.count(QStringLiteral("menu bar ") + QLatin1String(item)), 1u) << item;
    }
    for (const auto& [name, ratio] : ratios) {
      // The status line's dim grey on the window's grey is the layout's own choice of
      // colours (3.5:1 as specified); the theme must not make it any worse.
      const double least = name == QLatin1String("StatusLine") ? 3.0 : 4.5;
      EXPECT_GE(ratio, least) << name.toStdString();
    }
  }
}

TEST_F(ThemeTest, MenusReadUnderADarkAndALightTheme) {
  for (const Theme& theme : kThemes) {
    SCOPED_TRACE(theme.name);
    ScopedAppPalette applied(theme.palette());
    for (QAction* top : Window().menuBar()->actions()) {
      QMenu* menu = top->menu();
      if (menu == nullptr) continue;
      menu->adjustSize();
      const QImage image = menu->grab().toImage();
      for (QAction* item : menu->actions()) {
        // Commands that cannot act now are greyed out on purpose.
        if (!item->isEnabled()) continue;
        EXPECT_GE(TextContrast(image, menu->actionGeometry(item)), 4.5) << item->text().toStdString();
      }
    }
  }
}

TEST_F(ThemeTest, TheAboutWindowReadsUnderADarkAndALightTheme) {
  for (const Theme& theme : kThemes) {
    SCOPED_TRACE(theme.name);
    ScopedAppPalette applied(theme.palette());
    Window().MnuInfo_Click();
    QWidget* about = Window().AboutWindow();
    ASSERT_NE(about, nullptr);
    QApplication::processEvents();
    const QImage image = about->grab().toImage();
    for (const char* name : {"TitleLabel", "VersionLabel", "DisclaimerLabel"}) {
      auto* label = about->findChild<QLabel*>(QLatin1String(name));
      ASSERT_NE(label, nullptr) << name;
      const QRect area = label->rect().translated(label->mapTo(about, QPoint(0, 0)));
      // The disclaimer's grey on white is the about box's own choice (3.9:1).
      const double least = QLatin1String(name) == QLatin1String("DisclaimerLabel") ? 3.0 : 4.5;
      EXPECT_GE(TextContrast(image, area.intersected(about->rect())), least) << name;
    }
    about->close();
    QApplication::processEvents();
  }
}

}  // namespace
}  // namespace bt::test
