// The program's icon: a small satellite drawn in code.
#pragma once

#include <QIcon>
#include <QImage>

namespace bt {

inline constexpr int kIconSize = 64;

// A 64 x 64 picture in 24-bit colour (no alpha).
QImage DrawAppIconImage();
QIcon AppIcon();

}  // namespace bt
