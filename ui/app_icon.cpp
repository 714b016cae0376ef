/*
 * Draws the program's icon with QPainter in a fixed 64-unit square. First comes a gradient night
 * sky with five star dots, then a satellite turned 30 degrees anticlockwise about (32, 34): a
 * boom, two solar wings, a gold body and a dish with a red tip. PaintAppIcon works only in those
 * units and restores the painter's state when done. DrawAppIconImage therefore only scales the
 * painter by size / kIconSize before calling it, and AppIcon wraps the default-size picture in a
 * QIcon.
 */
#include "ui/app_icon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace bt {
namespace {

// One solar wing centred on the origin: a blue panel with its cell grid.
void DrawPanel(QPainter& p) {
  // The panel spans x -10..10 and y -6..6, so a wing is drawn about its own centre. The caller
  // translates to -19 or +19 along the boom first.
  const QRectF panel(-10.0, -6.0, 20.0, 12.0);
  QLinearGradient shine(panel.topLeft(), panel.bottomRight());
  shine.setColorAt(0.0, QColor(70, 120, 210));
  shine.setColorAt(1.0, QColor(25, 55, 140));
  p.setPen(QPen(QColor(190, 200, 220), 1.0));
  p.setBrush(shine);
  p.drawRect(panel);
  p.setPen(QPen(QColor(140, 170, 230), 0.6));
  // Lines at x = -5, 0 and 5 split the panel into four columns; with the horizontal line below,
  // that makes eight cells.
  for (double x = -5.0; x < 10.0; x += 5.0) p.drawLine(QPointF(x, -6.0), QPointF(x, 6.0));
  p.drawLine(QPointF(-10.0, 0.0), QPointF(10.0, 0.0));
}

}  // namespace

void PaintAppIcon(QPainter& p) {
  // Saved so the antialiasing hint, pens, brushes and the translate and rotate below are all
  // undone by the final restore, leaving the caller's painter and its scale as they were.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);

  QLinearGradient sky(0, 0, 0, kIconSize);
  sky.setColorAt(0.0, QColor(10, 20, 55));
  sky.setColorAt(1.0, QColor(25, 45, 95));
  p.fillRect(QRectF(0, 0, kIconSize, kIconSize), sky);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(230, 235, 255));
  for (const QPointF star : {QPointF(8, 9), QPointF(52, 7), QPointF(57, 50), QPointF(6, 54), QPointF(30, 58)}) {
    p.drawEllipse(star, 0.9, 0.9);
  }

  // The craft, tilted as if passing overhead.
  p.translate(32.0, 34.0);
  p.rotate(-30.0);
  p.setPen(QPen(QColor(170, 170, 180), 1.5));
  p.drawLine(QPointF(-20.0, 0.0), QPointF(20.0, 0.0));
  // Each wing has its own save/restore so the translations do not add up; without it, the second
  // translate(19) would land back at 0 instead of at 19.
  p.save();
  p.translate(-19.0, 0.0);
  DrawPanel(p);
  p.restore();
  p.save();
  p.translate(19.0, 0.0);
  DrawPanel(p);
  p.restore();

  QLinearGradient foil(-6.0, -7.0, 6.0, 7.0);
  foil.setColorAt(0.0, QColor(250, 215, 110));
  foil.setColorAt(1.0, QColor(185, 135, 35));
  p.setPen(QPen(QColor(120, 85, 20), 1.0));
  p.setBrush(foil);
  p.drawRoundedRect(QRectF(-6.0, -7.0, 12.0, 14.0), 2.0, 2.0);

  // Dish and feed on top, pointing at the ground station.
  p.setPen(QPen(QColor(220, 220, 225), 1.2));
  p.drawLine(QPointF(0.0, -7.0), QPointF(0.0, -12.0));
  QPainterPath dish;
  dish.moveTo(-7.0, -17.0);
  // The control point at y -9 lies below the rim at y -17, so the curve sags into a bowl; closing
  // the subpath draws the rim straight across.
  dish.quadTo(0.0, -9.0, 7.0, -17.0);
  dish.closeSubpath();
  p.setBrush(QColor(235, 235, 240));
  p.drawPath(dish);
  p.drawLine(QPointF(0.0, -12.0), QPointF(0.0, -20.0));
  p.setBrush(QColor(255, 90, 70));
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(0.0, -20.5), 1.6, 1.6);
  p.restore();
}

QImage DrawAppIconImage(int size) {
  // This format has no alpha and QImage starts with uninitialised pixels, so the sky fill in
  // PaintAppIcon has to cover every pixel.
  QImage image(size, size, QImage::Format_RGB888);
  QPainter p(&image);
  // For example, size 256 scales by 4, so the 64-unit drawing fills the whole image; sizes under
  // 64 shrink it.
  p.scale(static_cast<double>(size) / kIconSize, static_cast<double>(size) / kIconSize);
  PaintAppIcon(p);
  // Painting is ended before the image is returned.
  p.end();
  return image;
}

QIcon AppIcon() { return QIcon(QPixmap::fromImage(DrawAppIconImage())); }

}  // namespace bt
