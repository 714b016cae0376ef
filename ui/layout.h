// The main window's controls as data: one row per control with its kind, place and size
// in twips, caption, font and colours. BuildControls applies the table in one loop.
#pragma once

#include <QHash>
#include <QRect>
#include <QString>
#include <span>
#include <string_view>

class QWidget;

namespace bt {

inline constexpr int kTwipsPerPixel = 15;
constexpr int TwipsToPixels(int twips) { return twips / kTwipsPerPixel; }

enum class ControlKind {
  OptionButton,   // QRadioButton, all of them in one exclusive group
  TextBox,        // QLineEdit
  Label,          // QLabel
  FilledRect,     // QFrame filled with its background colour
  Frame,          // QGroupBox with a caption
  Chart,          // the chart widget handed to BuildControls
  CheckBox,       // QCheckBox
  Button,         // QPushButton
  ScrollBar,      // horizontal QScrollBar
  MultiLineText,  // QPlainTextEdit with both scroll bars
  ListBox,        // QListWidget
  Picture,        // QLabel holding a picture
  ProgressBar,    // QProgressBar
};

enum class FontRole { Dialog, SansBold825, SansBold975, MonoBold825 };

struct Colour {
  enum class Kind { Default, Rgb, MenuText };
  Kind kind = Kind::Default;
  int red = 0, green = 0, blue = 0;
};

inline constexpr Colour kDefaultColour{};
inline constexpr Colour kMenuTextColour{Colour::Kind::MenuText};
constexpr Colour Rgb(int red, int green, int blue) { return {Colour::Kind::Rgb, red, green, blue}; }

// Settings at start that only some kinds use.
enum ControlOption : unsigned {
  kNoOption = 0,
  kReadOnly = 1u << 0,
  kNoBorder = 1u << 1,
  kAlignRight = 1u << 2,
  kTicked = 1u << 3,
  kHidden = 1u << 4,
  // A screen reader names the control by what it shows (a caption, or the datum a label
  // holds) rather than by the row's name.
  kNamedByText = 1u << 5,
  // Placed outside the window's client area: the Tab key does not stop where nobody sees.
  kNoTabStop = 1u << 6,
  // Draws nothing of its own to show the keyboard focus: a frame in the theme's
  // highlight colour shows it.
  kFocusMark = 1u << 7,
};

struct ControlRow {
  std::string_view name;  // the widget's objectName, and its accessible name
  ControlKind kind;
  int left, top, width, height;  // twips, from the parent's top-left corner
  std::string_view caption;      // caption or text at start
  FontRole font;
  Colour fore;
  Colour back;
  unsigned options = kNoOption;
  std::string_view parent = {};  // empty: the client area
  std::string_view toolTip = {};
};

std::span<const ControlRow> LayoutTable();

// The controls the Tab key visits, in its order; the others follow in the table's order.
std::span<const std::string_view> TabOrder();

// The place and size of a control of the table, in pixels; empty for an unknown name.
QRect TableGeometry(std::string_view name);

inline constexpr Colour kWindowGrey = Rgb(240, 240, 240);

// The client area's size as specified, and the smallest it is laid out for: below it the
// window scrolls.
inline constexpr int kSpecifiedClientWidth = 703;
inline constexpr int kSpecifiedClientHeight = 457;
inline constexpr int kSmallestClientWidth = 640;
inline constexpr int kSmallestClientHeight = 330;

// Where each control goes in a client area of another size than the specified one: the
// chart takes the extra height and width (it grows right and down) and the controls
// above it keep their places; the status row stays under the chart, at its bottom and
// its right end. With room to spare (320 pixels of extra width) the frame log takes the
// right half of the extra width; otherwise it, the file list and the load label stay
// outside the client area, where nobody sees them. At the specified size every control
// is where the table puts it.
void LayOutForSize(const QHash<QString, QWidget*>& controls, int clientWidth, int clientHeight);

// Creates every control of the table as a child of client (or of the control named as
// its parent) and returns them by name. The chart row places chartWidget.
QHash<QString, QWidget*> BuildControls(QWidget* client, QWidget* chartWidget);

}  // namespace bt
