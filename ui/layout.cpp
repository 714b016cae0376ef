#include "ui/layout.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <algorithm>
#include <array>

#include "ui/frame_log_view.h"
#include "ui/ui_support.h"

namespace bt {
namespace {

using K = ControlKind;
using F = FontRole;
constexpr Colour kGrey = kWindowGrey;
constexpr Colour kNone = kDefaultColour;

// Name, kind, left, top, width, height (twips), caption, font, text colour, background,
// options, parent, tool tip. Rows inside ChartFrame count from the frame's corner.
constexpr std::array kLayout = std::to_array<ControlRow>({
    {"ChannelSelector0", K::OptionButton, 120, 120, 1935, 255, "Option1", F::Dialog, kNone, kGrey, kNamedByText},
    {"ChannelSelector1", K::OptionButton, 3600, 120, 1935, 255, "Option1", F::Dialog, kNone, kGrey, kNamedByText},
    {"ChannelSelector2", K::OptionButton, 7080, 120, 1935, 255, "Option1", F::Dialog, kNone, kGrey, kNamedByText},
    {"ChannelSelector3", K::OptionButton, 120, 360, 1935, 255, "Option1", F::Dialog, kNone, kGrey, kNamedByText},
    {"ChannelSelector4", K::OptionButton, 3600, 360, 1935, 255, "Option1", F::Dialog, kNone, kGrey, kNamedByText},
    {"ChannelSelector5", K::OptionButton, 7080, 360, 1935, 255, "Option1", F::Dialog, kNone, kGrey, kNamedByText},
    {"ChannelSelector6", K::OptionButton, 120, 600, 1935, 255, "Option1", F::Dialog, kNone, kGrey, kNamedByText},
    {"ChannelSelector7", K::OptionButton, 3600, 600, 1935, 255, "Option1", F::Dialog, kNone, kGrey, kNamedByText},
    {"ChannelSelector8", K::OptionButton, 7080, 600, 1935, 255, "Option1", F::Dialog, kNone, kGrey, kNamedByText},
    {"ValueBox0", K::TextBox, 2160, 120, 735, 285, "", F::Dialog, kNone, kGrey, kReadOnly},
    {"ValueBox1", K::TextBox, 5640, 120, 735, 285, "", F::Dialog, kNone, kGrey, kReadOnly},
    {"ValueBox2", K::TextBox, 9120, 120, 735, 285, "", F::Dialog, kNone, kGrey, kReadOnly},
    {"ValueBox3", K::TextBox, 2160, 360, 735, 285, "", F::Dialog, kNone, kGrey, kReadOnly},
    {"ValueBox4", K::TextBox, 5640, 360, 735, 285, "", F::Dialog, kNone, kGrey, kReadOnly},
    {"ValueBox5", K::TextBox, 9120, 360, 735, 285, "", F::Dialog, kNone, kGrey, kReadOnly},
    {"ValueBox6", K::TextBox, 2160, 600, 735, 285, "", F::Dialog, kNone, kGrey, kReadOnly},
    {"ValueBox7", K::TextBox, 5640, 600, 735, 285, "", F::Dialog, kNone, kGrey, kReadOnly},
    {"ValueBox8", K::TextBox, 9120, 600, 735, 285, "", F::Dialog, kNone, kGrey, kReadOnly},
    {"UnitLabel0", K::Label, 3000, 120, 375, 255, "", F::Dialog, kNone, kGrey, kNamedByText},
    {"UnitLabel1", K::Label, 6480, 120, 375, 255, "", F::Dialog, kNone, kGrey, kNamedByText},
    {"UnitLabel2", K::Label, 9960, 120, 375, 255, "", F::Dialog, kNone, kGrey, kNamedByText},
    {"UnitLabel3", K::Label, 3000, 360, 375, 255, "", F::Dialog, kNone, kGrey, kNamedByText},
    {"UnitLabel4", K::Label, 6480, 360, 375, 255, "", F::Dialog, kNone, kGrey, kNamedByText},
    {"UnitLabel5", K::Label, 9960, 360, 375, 255, "", F::Dialog, kNone, kGrey, kNamedByText},
    {"UnitLabel6", K::Label, 3000, 600, 375, 255, "", F::Dialog, kNone, kGrey, kNamedByText},
    {"UnitLabel7", K::Label, 6480, 600, 375, 255, "", F::Dialog, kNone, kGrey, kNamedByText},
    {"UnitLabel8", K::Label, 9960, 600, 375, 255, "", F::Dialog, kNone, kGrey, kNamedByText},
    {"SatelliteLabel", K::Label, 240, 1080, 2895, 255, "", F::SansBold975, Rgb(0, 0, 192), kGrey, kNamedByText},
    {"ObcTimeCaption", K::Label, 3840, 960, 855, 255, "OBC Time", F::Dialog, kNone, kGrey, kNamedByText},
    {"ObcTimeLabel", K::Label, 4680, 960, 1935, 255, "", F::SansBold825, kNone, kGrey, kNamedByText},
    {"RxTimeCaption", K::Label, 3840, 1200, 735, 255, "RX Time", F::Dialog, kNone, kGrey, kNamedByText},
    {"RxTimeLabel", K::Label, 4680, 1200, 2175, 255, "", F::SansBold825, kNone, kGrey, kNamedByText},
    {"RailIndicator0", K::FilledRect, 7080, 960, 255, 135, "", F::Dialog, kNone, Rgb(224, 224, 224)},
    {"RailIndicator1", K::FilledRect, 7440, 960, 255, 135, "", F::Dialog, kNone, Rgb(224, 224, 224)},
    {"RailIndicator2", K::FilledRect, 7800, 960, 255, 135, "", F::Dialog, kNone, Rgb(224, 224, 224)},
    {"RailIndicator3", K::FilledRect, 8160, 960, 255, 135, "", F::Dialog, kNone, Rgb(224, 224, 224)},
    {"RailIndicator4", K::FilledRect, 8520, 960, 255, 135, "", F::Dialog, kNone, Rgb(224, 224, 224)},
    {"RailIndicator5", K::FilledRect, 8880, 960, 255, 135, "", F::Dialog, kNone, Rgb(224, 224, 224)},
    {"RailCaption0", K::Label, 7080, 1200, 255, 255, "R1", F::Dialog, kNone, kGrey, kNamedByText},
    {"RailCaption1", K::Label, 7440, 1200, 255, 255, "R2", F::Dialog, kNone, kGrey, kNamedByText},
    {"RailCaption2", K::Label, 7800, 1200, 255, 255, "R3", F::Dialog, kNone, kGrey, kNamedByText},
    {"RailCaption3", K::Label, 8160, 1200, 255, 255, "R4", F::Dialog, kNone, kGrey, kNamedByText},
    {"RailCaption4", K::Label, 8520, 1200, 255, 255, "R5", F::Dialog, kNone, kGrey, kNamedByText},
    {"RailCaption5", K::Label, 8880, 1200, 255, 255, "R6", F::Dialog, kNone, kGrey, kNamedByText},
    {"ModeLabel", K::Label, 9360, 960, 1575, 255, "", F::Dialog, kNone, kGrey, kNamedByText},
    {"ChartFrame", K::Frame, 120, 1560, 10335, 4695, "", F::SansBold975, kNone, kGrey},
    {"ChannelChart", K::Chart, 120, 240, 10095, 4335, "", F::Dialog, kNone, kNone, kFocusMark, "ChartFrame", "graphical value"},
    // The record's orbit context, right-aligned in the frame's caption band; it narrows to
    // its text, and hides without elements.
    {"OrbitLine", K::Label, 3600, 0, 6615, 240, "", F::Dialog, Rgb(64, 64, 64), kGrey, kHidden | kNamedByText | kAlignRight, "ChartFrame",
     "Where the satellite was at the reception: elevation and azimuth from the station, illumination, age of the elements"},
    {"BarChartToggle", K::CheckBox, 9840, 4320, 375, 255, "B", F::Dialog, kNone, kGrey, kTicked, "ChartFrame"},
    {"SnapshotButton", K::Button, 120, 6360, 495, 315, "S", F::Dialog, kNone, kNone},
    {"StatusLine", K::TextBox, 720, 6360, 7335, 285, "", F::Dialog, Rgb(128, 128, 128), kGrey, kReadOnly | kNoBorder},
    // Over the right part of the status line while a load goes on.
    {"LoadProgress", K::ProgressBar, 5280, 6360, 2775, 285, "", F::Dialog, kNone, kNone, kHidden},
    // Over the right end of the status line while connected: how long ago the last beacon came.
    {"LastBeaconLabel", K::Label, 5880, 6360, 2175, 285, "", F::Dialog, Rgb(128, 128, 128), kGrey, kHidden | kNamedByText},
    // Left of it while frames wait for the telemetry servers: how many. Narrow, so that the
    // live count before it stays in sight.
    {"SidsWaitLabel", K::Label, 3960, 6360, 1800, 285, "", F::Dialog, Rgb(128, 128, 128), kGrey,
     kHidden | kNamedByText | kAlignRight, {},
     "Frames queued for the telemetry servers (SIDS_URL in conf.ini)"},
    {"RecordCounter", K::TextBox, 8280, 6360, 735, 285, "", F::Dialog, kMenuTextColour, kGrey, kReadOnly | kNoBorder | kAlignRight},
    {"RecordSelector", K::ScrollBar, 9240, 6360, 1215, 375, "", F::Dialog, kNone, kNone, kFocusMark},
    {"FrameLog", K::MultiLineText, 11160, 3720, 8535, 6135, "", F::MonoBold825, kNone, kNone},
    {"FileList", K::ListBox, 11760, 360, 2655, 2010, "", F::Dialog, kNone, kNone, kNoTabStop},
    {"LoadInfoLabel", K::Label, 120, 12960, 9015, 375, "Label1", F::Dialog, kNone, kNone, kNamedByText},
    {"SnapshotSurface", K::Picture, 14640, 360, 1095, 615, "", F::Dialog, kNone, kNone, kHidden},
});

// The window is usable without a mouse: the channel options (the arrow keys move
// between them), the chart type, the snapshot, the record selector and the chart, then
// what can only be read or scrolled.
constexpr auto kTabOrder = std::to_array<std::string_view>({
    "ChannelSelector0", "ChannelSelector1", "ChannelSelector2", "ChannelSelector3", "ChannelSelector4",
    "ChannelSelector5", "ChannelSelector6", "ChannelSelector7", "ChannelSelector8", "BarChartToggle",
    "SnapshotButton", "RecordSelector", "ChannelChart", "ValueBox0", "ValueBox1", "ValueBox2", "ValueBox3",
    "ValueBox4", "ValueBox5", "ValueBox6", "ValueBox7", "ValueBox8", "StatusLine", "RecordCounter", "FrameLog"});

QString Text(std::string_view text) { return Latin1Text(text); }

// How a control follows the client area's size. "Right" and "down" follow the chart's
// share of the extra width and the extra height; "outside" the whole extra width or height,
// so that a control laid outside the client area stays outside.
enum Follow : unsigned {
  kGrowRight = 1u << 0,
  kGrowDown = 1u << 1,
  kMoveRight = 1u << 2,
  kMoveDown = 1u << 3,
  kOutsideRight = 1u << 4,
  kOutsideBelow = 1u << 5,
  kLogColumn = 1u << 6,  // the frame log: the right column when there is room, else outside
};

struct FollowRow {
  std::string_view name;
  unsigned follow;
};

constexpr auto kFollowTable = std::to_array<FollowRow>({
    {"ChartFrame", kGrowRight | kGrowDown},
    {"ChannelChart", kGrowRight | kGrowDown},
    {"BarChartToggle", kMoveRight | kMoveDown},  // in front of the chart's lower right corner
    {"SnapshotButton", kMoveDown},
    {"StatusLine", kGrowRight | kMoveDown},
    {"LoadProgress", kMoveRight | kMoveDown},
    {"LastBeaconLabel", kMoveRight | kMoveDown},
    {"SidsWaitLabel", kMoveRight | kMoveDown},
    {"RecordCounter", kMoveRight | kMoveDown},
    {"RecordSelector", kMoveRight | kMoveDown},
    {"FrameLog", kLogColumn},
    {"FileList", kOutsideRight},
    {"LoadInfoLabel", kOutsideBelow},
});

// The least extra width for the frame log's column, and its margin.
constexpr int kLogColumnExtra = 320;
constexpr int kLogMargin = 8;

// A frame over a control while it has the keyboard focus, for controls whose own picture
// does not show it. It lets the mouse through and follows the control's size.
class FocusMark : public QWidget {
 public:
  explicit FocusMark(QWidget* control) : QWidget(control) {
    setObjectName(control->objectName() + QStringLiteral("FocusMark"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(control->rect());
    setVisible(control->hasFocus());
    control->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != parent()) return false;
    switch (event->type()) {
      case QEvent::FocusIn:
        setGeometry(parentWidget()->rect());
        show();
        raise();
        break;
      case QEvent::FocusOut:
        hide();
        break;
      case QEvent::Resize:
        setGeometry(parentWidget()->rect());
        break;
      default:
        break;
    }
    return false;
  }

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // Two pixels wide, in the theme's highlight colour and with a dark inner line, so it
    // shows on light and dark surroundings alike.
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
    painter.drawRect(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5));
  }
};

QFont FontOf(FontRole role) {
  switch (role) {
    case F::SansBold825:
      return SansFont(8.25, true);
    case F::SansBold975:
      return SansFont(9.75, true);
    case F::MonoBold825:
      return MonoFont(8.25, true);
    case F::Dialog:
      break;
  }
  return DialogFont();
}

QWidget* Create(const ControlRow& row, QWidget* parent, QWidget* chartWidget, QButtonGroup*& channelGroup) {
  const QString caption = Text(row.caption);
  switch (row.kind) {
    case K::OptionButton: {
      auto* button = new QRadioButton(caption, parent);
      if (channelGroup == nullptr) channelGroup = new QButtonGroup(parent);
      channelGroup->addButton(button, static_cast<int>(channelGroup->buttons().size()));
      return button;
    }
    case K::TextBox: {
      auto* box = new QLineEdit(caption, parent);
      box->setReadOnly((row.options & kReadOnly) != 0);
      box->setFrame((row.options & kNoBorder) == 0);
      if ((row.options & kAlignRight) != 0) box->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      return box;
    }
    case K::Label: {
      auto* label = new QLabel(caption, parent);
      if ((row.options & kAlignRight) != 0) label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      return label;
    }
    case K::FilledRect:
      return new QFrame(parent);
    case K::Frame:
      return new QGroupBox(caption, parent);
    case K::Chart:
      chartWidget->setParent(parent);
      return chartWidget;
    case K::CheckBox: {
      auto* box = new QCheckBox(caption, parent);
      box->setChecked((row.options & kTicked) != 0);
      return box;
    }
    case K::Button:
      return new QPushButton(caption, parent);
    case K::ScrollBar: {
      auto* bar = new QScrollBar(Qt::Horizontal, parent);
      // A scroll bar takes no focus by default, so the arrow keys could never move it; and
      // its keys are inverted by default, which makes the right arrow go back.
      bar->setFocusPolicy(Qt::StrongFocus);
      bar->setInvertedControls(false);
      return bar;
    }
    case K::MultiLineText: {
      // Only the frame log is of this kind: a view of its lines, which only shows them.
      auto* text = new FrameLogView(parent);
      text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      return text;
    }
    case K::ListBox:
      return new QListWidget(parent);
    case K::Picture:
      return new QLabel(parent);
    case K::ProgressBar: {
      auto* bar = new QProgressBar(parent);
      bar->setTextVisible(true);
      bar->setAlignment(Qt::AlignCenter);
      return bar;
    }
  }
  return nullptr;
}

// Text boxes and lists paint their text area with Base; everything else with Window.
void ApplyColours(const ControlRow& row, QWidget* widget) {
  const bool textArea = row.kind == K::TextBox;
  QPalette palette = widget->palette();
  if (row.back.kind == Colour::Kind::Rgb) {
    const QColor back(row.back.red, row.back.green, row.back.blue);
    palette.setColor(textArea ? QPalette::Base : QPalette::Window, back);
    if (!textArea) widget->setAutoFillBackground(true);
    // A fixed background needs text that reads on it whatever the theme's text colour.
    palette.setColor(textArea ? QPalette::Text : QPalette::WindowText, TextColourOn(back));
  }
  if (row.kind == K::OptionButton || row.kind == K::CheckBox) {
    // The indicator too: a style sheet (the chart-type box has one) takes the theme's
    // colours for it rather than the window's.
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
  }
  if (row.fore.kind != Colour::Kind::Default) {
    const QColor fore = row.fore.kind == Colour::Kind::MenuText
                            ? palette.color(QPalette::ButtonText)
                            : QColor(row.fore.red, row.fore.green, row.fore.blue);
    palette.setColor(textArea ? QPalette::Text : QPalette::WindowText, fore);
  }
  widget->setPalette(palette);
}

}  // namespace

std::span<const ControlRow> LayoutTable() { return kLayout; }

std::span<const std::string_view> TabOrder() { return kTabOrder; }

QRect TableGeometry(std::string_view name) {
  for (const ControlRow& row : kLayout) {
    if (row.name == name) {
      return {TwipsToPixels(row.left), TwipsToPixels(row.top), TwipsToPixels(row.width),
              TwipsToPixels(row.height)};
    }
  }
  return {};
}

void LayOutForSize(const QHash<QString, QWidget*>& controls, int clientWidth, int clientHeight) {
  const int extraWidth = std::max(clientWidth, kSmallestClientWidth) - kSpecifiedClientWidth;
  const int extraHeight = std::max(clientHeight, kSmallestClientHeight) - kSpecifiedClientHeight;
  const bool logColumn = extraWidth >= kLogColumnExtra;
  const int chartExtra = logColumn ? extraWidth - extraWidth / 2 : extraWidth;
  for (const FollowRow& row : kFollowTable) {
    QWidget* widget = controls.value(Text(row.name));
    if (widget == nullptr) continue;
    QRect place = TableGeometry(row.name);
    const unsigned f = row.follow;
    if ((f & kGrowRight) != 0) place.setWidth(place.width() + chartExtra);
    if ((f & kGrowDown) != 0) place.setHeight(place.height() + extraHeight);
    if ((f & kMoveRight) != 0) place.translate(chartExtra, 0);
    if ((f & kMoveDown) != 0) place.translate(0, extraHeight);
    if ((f & kOutsideRight) != 0 || ((f & kLogColumn) != 0 && !logColumn)) place.translate(extraWidth, 0);
    if ((f & kOutsideBelow) != 0) place.translate(0, extraHeight);
    if ((f & kLogColumn) != 0 && logColumn) {
      const int left = kSpecifiedClientWidth + chartExtra;
      place = QRect(left, kLogMargin, clientWidth - left - kLogMargin, clientHeight - 2 * kLogMargin);
    }
    widget->setGeometry(place);
  }
}

QHash<QString, QWidget*> BuildControls(QWidget* client, QWidget* chartWidget) {
  QHash<QString, QWidget*> controls;
  QButtonGroup* channelGroup = nullptr;
  for (const ControlRow& row : kLayout) {
    QWidget* parent = row.parent.empty() ? client : controls.value(Text(row.parent), client);
    QWidget* widget = Create(row, parent, chartWidget, channelGroup);
    widget->setObjectName(Text(row.name));
    widget->setGeometry(TwipsToPixels(row.left), TwipsToPixels(row.top), TwipsToPixels(row.width),
                        TwipsToPixels(row.height));
    // Every control gets its font explicitly, so the frame's bold caption font does not
    // pass down to the controls inside it.
    widget->setFont(FontOf(row.font));
    ApplyColours(row, widget);
    if (!row.toolTip.empty()) widget->setToolTip(Text(row.toolTip));
    if ((row.options & kNamedByText) == 0) widget->setAccessibleName(widget->objectName());
    if ((row.options & kHidden) != 0) widget->hide();
    if ((row.options & kNoTabStop) != 0) widget->setFocusPolicy(Qt::NoFocus);
    if ((row.options & kFocusMark) != 0) new FocusMark(widget);
    controls.insert(widget->objectName(), widget);
  }
  if (channelGroup != nullptr) channelGroup->setObjectName(QStringLiteral("ChannelSelectorGroup"));
  QWidget* previous = nullptr;
  for (std::string_view name : kTabOrder) {
    QWidget* next = controls.value(Text(name));
    if (previous != nullptr && next != nullptr) QWidget::setTabOrder(previous, next);
    previous = next;
  }
  return controls;
}

}  // namespace bt
