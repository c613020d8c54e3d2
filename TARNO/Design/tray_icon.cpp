/*
 * Renders the tray icon in black on a transparent 40 x 40 image at device pixel ratio 2, so all
 * drawing works in 20 x 20 points. tintedTrayIcon then recolours every painted pixel to one tint
 * and keeps each pixel's alpha.
 */
#include "Design/tray_icon.hpp"

#include <QFont>
#include <QPainter>
#include <QPixmap>

#include "Design/glyph_paths.hpp"

namespace tarno::app {

QImage renderTrayIcon(DaemonState::ConnectionState connection, bool dirty) {
  using State = DaemonState::ConnectionState;
  QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  image.setDevicePixelRatio(2.0);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);

  painter.save();
  painter.setOpacity(connection == State::Connected ? 1.0 : 0.45);
  painter.translate(1, 1);  // 18 x 18 points inside a 1-point margin
  painter.setPen(QPen(Qt::black, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  // 18 / 120 = 0.15 points per grid unit, so the 120-unit mark fills 18 points.
  painter.drawPath(design::painterPath(design::markSteps(), 18.0 / design::kMarkGrid));
  painter.restore();

  if (connection == State::Disconnected) {
    QFont font;
    font.setPointSizeF(9);
    font.setWeight(QFont::Black);
    painter.setFont(font);
    painter.setPen(Qt::black);
    // The "!" badge is right-aligned in an 8 x 11-point box that ends at the right edge, x = 20.
    painter.drawText(QRectF(12, 0, 8, 11), Qt::AlignRight | Qt::AlignTop, QStringLiteral("!"));
  } else if (connection == State::Connected && dirty) {
    // A 5-point square in the top-right corner, from x 15 to 20.
    painter.fillRect(QRectF(15, 0, 5, 5), Qt::black);
  }
  return image;
}

QIcon tintedTrayIcon(DaemonState::ConnectionState connection, bool dirty, const QColor& tint) {
  QImage image = renderTrayIcon(connection, dirty);
  QPainter painter(&image);
  // SourceIn keeps the image's alpha and takes the tint's colour, so only the shape's coverage
  // survives. The 20 x 20 rectangle is in points and covers all 40 pixels.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(QRectF(0, 0, 20, 20), tint);
  painter.end();
  return QIcon(QPixmap::fromImage(image));
}

}  // namespace tarno::app
