// The program's icon: a small satellite drawn in code.
#pragma once

#include <QIcon>
#include <QImage>

class QPainter;

namespace bt {

inline constexpr int kIconSize = 64;

// Paints the icon over the square (0, 0)-(kIconSize, kIconSize) of the painter's
// coordinates; the installed icons scale it to their sizes.
void PaintAppIcon(QPainter& p);

// A size x size picture in 24-bit colour (no alpha).
QImage DrawAppIconImage(int size = kIconSize);
QIcon AppIcon();

}  // namespace bt
