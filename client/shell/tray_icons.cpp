/*
 * Draws the tray pictures at runtime. Draw paints a filled circle in the state's colour, and
 * DrawSign puts a white sign on top. All coordinates are fractions of the pixel size, so every
 * size scales alike. TrayIcon gathers six sizes into one icon, and TTrayIcons builds all five
 * pictures once, indexed by the enum's values.
 */
#include "client/shell/tray_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <array>

namespace z5 {
namespace {

QColor BadgeColour(TTrayPicture picture) {
  switch (picture) {
    case TTrayPicture::Normal: return QColor(0x2e, 0x8b, 0x3e);
    case TTrayPicture::Inactive: return QColor(0x80, 0x86, 0x8c);
    case TTrayPicture::Paused: return QColor(0xe0, 0x9b, 0x12);
    case TTrayPicture::Working: return QColor(0x1f, 0x6f, 0xc5);
    case TTrayPicture::Error: return QColor(0xc8, 0x2a, 0x2a);
  }
  // Reached only for a value outside the enum, which gets a black badge.
  return Qt::black;
}

void DrawSign(QPainter& p, TTrayPicture picture, double s) {
  // The stroke is 11% of the size: about 1.8 px at 16 px and 7 px at 64 px.
  QPen pen(Qt::white, s * 0.11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  switch (picture) {
    case TTrayPicture::Normal: {
      QPainterPath tick;
      tick.moveTo(s * 0.30, s * 0.52);
      tick.lineTo(s * 0.44, s * 0.66);
      tick.lineTo(s * 0.71, s * 0.36);
      p.drawPath(tick);
      break;
    }
    case TTrayPicture::Inactive: {
      // A crescent: the badge colour cut out of a white disc.
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::white);
      p.drawEllipse(QRectF(s * 0.28, s * 0.26, s * 0.46, s * 0.46));
      // The second disc is offset right and up and painted in the badge colour, so only a crescent
      // of the white disc stays visible.
      p.setBrush(BadgeColour(picture));
      p.drawEllipse(QRectF(s * 0.40, s * 0.20, s * 0.42, s * 0.42));
      break;
    }
    case TTrayPicture::Paused:
      p.drawLine(QPointF(s * 0.40, s * 0.32), QPointF(s * 0.40, s * 0.68));
      p.drawLine(QPointF(s * 0.60, s * 0.32), QPointF(s * 0.60, s * 0.68));
      break;
    case TTrayPicture::Working:
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::white);
      // Three dots at 30%, 50% and 70% across the middle, each with a radius of 7% of the size.
      for (const double x : {0.30, 0.50, 0.70}) p.drawEllipse(QPointF(s * x, s * 0.5), s * 0.07, s * 0.07);
      break;
    case TTrayPicture::Error:
      p.drawLine(QPointF(s * 0.5, s * 0.27), QPointF(s * 0.5, s * 0.56));
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::white);
      // The stroke above is the bar of an exclamation mark, and this filled disc is its dot.
      p.drawEllipse(QPointF(s * 0.5, s * 0.71), s * 0.065, s * 0.065);
      break;
  }
}

QPixmap Draw(TTrayPicture picture, int size) {
  QPixmap pixmap(size, size);
  // The transparent fill keeps the corners outside the circle see-through in the tray.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = size;
  p.setPen(QPen(BadgeColour(picture).darker(140), s * 0.04));
  p.setBrush(BadgeColour(picture));
  // The circle is inset 5% on each side so its 4% outline stays inside the pixmap: at 32 px it
  // spans 1.6 to 30.4, and the pen reaches only 0.64 px beyond that.
  p.drawEllipse(QRectF(s * 0.05, s * 0.05, s * 0.90, s * 0.90));
  DrawSign(p, picture, s);
  return pixmap;
}

}  // namespace

QIcon TrayIcon(TTrayPicture picture) {
  QIcon icon;
  // One pixmap per size lets the icon offer the size closest to what a tray requests.
  for (const int size : {16, 22, 24, 32, 48, 64}) icon.addPixmap(Draw(picture, size));
  return icon;
}

TTrayIcons::TTrayIcons() {
  // Casting i to TTrayPicture relies on the enum's values 0 to 4 matching the array's five slots.
  for (std::size_t i = 0; i < icons_.size(); ++i) icons_[i] = TrayIcon(static_cast<TTrayPicture>(i));
}

}  // namespace z5
