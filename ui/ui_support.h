// Small helpers the window code shares: fonts, the user's decimal separator, text and
// path conversions, and the application-wide look.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>
#include <string>
#include <string_view>

class QApplication;
class QWidget;

namespace bt {

// The window's default font and the two families the layout names.
QFont DialogFont();
QFont SansFont(double pointSize, bool bold);
QFont MonoFont(double pointSize, bool bold);

// The decimal separator of the user's settings as one Latin-1 character; '.' when the
// locale's separator is anything else.
char DecimalSeparator();

// Record texts hold one byte per character (ISO-8859-1).
inline QString Latin1Text(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// The other way, for what the window writes out: a character outside Latin-1 becomes "?".
inline std::string Latin1Bytes(const QString& text) { return text.toLatin1().toStdString(); }

// Gives widget the font base, made just small enough (not below 6 pt) for text to fit
// into width pixels, so a long text is never cut.
void FitFont(QWidget* widget, const QString& text, const QFont& base, int width);

// A file path as the bytes the file system expects.
std::string PathBytes(const QString& path);

// Tells text on standard error as the program's own line ("beacon-telemetry: text").
void TellOnStandardError(std::string_view text);

// A text colour that reads on background: black on light colours, white on dark ones.
QColor TextColourOn(const QColor& background);

// Every colour a window drawn on background needs for its controls and their text (the
// window, buttons, text boxes, and each one's text, in all states), so that it reads the
// same under any desktop theme. Selection and tool tip colours stay the theme's.
QPalette PaletteOn(const QColor& background);

// Style, font and icon shared by the program and its tools, so they all look alike.
void PrepareApplication(QApplication& app);

}  // namespace bt
