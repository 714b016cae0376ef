// A dark desktop theme's palette as such themes set it (light text on dark surfaces), to
// draw the window under it in tests and screenshots: the window must read the same.
#pragma once

#include <QColor>
#include <QPalette>

namespace bt {

inline QPalette DarkDesktopPalette() {
  QPalette p;
  const QColor surface(53, 53, 53);
  const QColor base(35, 35, 35);
  const QColor text(230, 230, 230);
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const QColor fore = group == QPalette::Disabled ? QColor(127, 127, 127) : text;
    p.setColor(group, QPalette::Window, surface);
    p.setColor(group, QPalette::WindowText, fore);
    p.setColor(group, QPalette::Base, base);
    p.setColor(group, QPalette::AlternateBase, surface);
    p.setColor(group, QPalette::Text, fore);
    p.setColor(group, QPalette::Button, surface);
    p.setColor(group, QPalette::ButtonText, fore);
    p.setColor(group, QPalette::BrightText, Qt::red);
    p.setColor(group, QPalette::Light, QColor(80, 80, 80));
    p.setColor(group, QPalette::Midlight, QColor(66, 66, 66));
    p.setColor(group, QPalette::Mid, QColor(44, 44, 44));
    p.setColor(group, QPalette::Dark, QColor(25, 25, 25));
    p.setColor(group, QPalette::Shadow, QColor(20, 20, 20));
    p.setColor(group, QPalette::Highlight, QColor(42, 130, 218));
    p.setColor(group, QPalette::HighlightedText, Qt::white);
    p.setColor(group, QPalette::ToolTipBase, surface);
    p.setColor(group, QPalette::ToolTipText, text);
    p.setColor(group, QPalette::PlaceholderText, QColor(140, 140, 140));
  }
  return p;
}

}  // namespace bt
