/*
 * Draws each window's background into an image of its design size times the device pixel ratio.
 * BackdropSize gives the design size. DrawBackdrop paints in those design coordinates: the
 * gradient first over the whole area, then the kind's own wave, title, divider, text or help mark
 * on top. Every helper sets its own pen, brush or font on the shared painter before drawing, so
 * their order matters only for which layer covers which.
 */
#include "gui/Backdrop.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <numbers>

QSize BackdropSize(TBackdrop kind) {
  switch (kind) {
    case TBackdrop::Main:
      return {388, 306};
    case TBackdrop::Progress:
      return {344, 92};
    case TBackdrop::About:
      return {388, 268};
    case TBackdrop::Batch:
      return {316, 334};
  }
  // Reached only for a value outside the enumerators; Main's size is used then.
  return {388, 306};
}

namespace {

// Deep blue at the top to a darker slate at the bottom, with a soft light
// in the upper left: dark enough everywhere for white bold text.
void PaintGradient(QPainter& painter, const QSize& size) {
  QLinearGradient base(0, 0, 0, size.height());
  base.setColorAt(0.0, QColor(0x1f, 0x3f, 0x66));
  base.setColorAt(1.0, QColor(0x0e, 0x1b, 0x2c));
  painter.fillRect(QRect(QPoint(0, 0), size), base);

  // For a width of 388 the centre sits at x 77.6 on the top edge with radius 310.4. Alpha 70
  // fading to 0 only lightens the base.
  QRadialGradient glow(size.width() * 0.2, 0, size.width() * 0.8);
  glow.setColorAt(0.0, QColor(0x5a, 0x8f, 0xc8, 70));
  glow.setColorAt(1.0, QColor(0x5a, 0x8f, 0xc8, 0));
  painter.fillRect(QRect(QPoint(0, 0), size), glow);
}

// A faint waveform band: a few sine periods whose frequency rises from left
// to right, the picture of a rate change.
void PaintWave(QPainter& painter, const QRectF& band, int alpha) {
  QPainterPath path;
  // The path is made of 240 straight segments.
  const int steps = 240;
  for (int k = 0; k <= steps; ++k) {
    const double t = static_cast<double>(k) / steps;
    // The phase's slope is 3 + 8t periods per band width, so the wave goes from 3 to 11 periods
    // per width, 7 periods in all across the band.
    const double phase = 2 * std::numbers::pi * (3 * t + 4 * t * t);
    // Amplitude grows from 0.55 to 1.0 of half the band height, touching the band's edge only at
    // the right end.
    const double y = band.center().y() + std::sin(phase) * band.height() / 2 * (0.55 + 0.45 * t);
    const QPointF point(band.left() + t * band.width(), y);
    if (k == 0) {
      path.moveTo(point);
    } else {
      path.lineTo(point);
    }
  }
  painter.setPen(QPen(QColor(0xa8, 0xd0, 0xf5, alpha), 1.4));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(path);
}

void PaintTitle(QPainter& painter, const QRect& area, const QString& title, int pixelSize,
                const QString& subtitle) {
  QFont titleFont(QStringLiteral("DejaVu Sans"));
  titleFont.setPixelSize(pixelSize);
  titleFont.setBold(true);
  titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 1);
  painter.setFont(titleFont);
  // The rect is 8 px taller than the font: 38 px for a 30 px title.
  const QRect titleRect(area.left(), area.top(), area.width(), pixelSize + 8);
  painter.setPen(QColor(0, 0, 0, 90));
  // The dark shadow is drawn first, 1 px right and 2 px down, so the light title lies over it.
  painter.drawText(titleRect.translated(1, 2), Qt::AlignLeft | Qt::AlignVCenter, title);
  painter.setPen(QColor(0xf2, 0xf7, 0xff));
  painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter, title);
  if (subtitle.isEmpty()) return;
  QFont subtitleFont(QStringLiteral("DejaVu Sans"));
  subtitleFont.setPixelSize(11);
  painter.setFont(subtitleFont);
  painter.setPen(QColor(0xb9, 0xd3, 0xee));
  // QRect::bottom() is top + height - 1. For Main that is 14 + 38 - 1 = 51, so the subtitle starts
  // at y 53.
  painter.drawText(QRect(area.left() + 2, titleRect.bottom() + 2, area.width(), 16),
                   Qt::AlignLeft | Qt::AlignVCenter, subtitle);
}

// The round "?" that marks the About hot spot at 367, 4 (16 × 23).
void PaintHelpMark(QPainter& painter) {
  // The circle spans 368 to 382 by 7 to 21, inside the hot spot's 367 to 383 by 4 to 27.
  const QRectF circle(368, 7, 14, 14);
  painter.setPen(QPen(QColor(0xdc, 0xea, 0xfa), 1.2));
  painter.setBrush(QColor(0xff, 0xff, 0xff, 30));
  painter.drawEllipse(circle);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(10);
  font.setBold(true);
  painter.setFont(font);
  // The glyph uses the outline's pen colour.
  painter.drawText(circle, Qt::AlignCenter, QStringLiteral("?"));
}

void PaintDivider(QPainter& painter, int y, int width) {
  // A 1 px line, clear at both ends and at alpha 60 in the middle.
  QLinearGradient line(0, 0, width, 0);
  line.setColorAt(0.0, QColor(0xff, 0xff, 0xff, 0));
  line.setColorAt(0.5, QColor(0xff, 0xff, 0xff, 60));
  line.setColorAt(1.0, QColor(0xff, 0xff, 0xff, 0));
  painter.fillRect(QRect(0, y, width, 1), line);
}

}  // namespace

QImage DrawBackdrop(TBackdrop kind, qreal devicePixelRatio) {
  const QSize size = BackdropSize(kind);
  // A zero or negative ratio falls back to 1.
  const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1;
  // Painting on an image with a device pixel ratio works in device-
  // independent pixels: the code below draws at the design size.
  QImage image(QSize(static_cast<int>(std::ceil(size.width() * ratio)),
                     static_cast<int>(std::ceil(size.height() * ratio))),
               QImage::Format_RGB32);
  // The ratio must be set before the painter opens, so the painter works in design units.
  image.setDevicePixelRatio(ratio);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  // The image format has no alpha and starts uninitialised, so the gradient must cover every pixel
  // first.
  PaintGradient(painter, size);
  switch (kind) {
    case TBackdrop::Main:
      PaintWave(painter, QRectF(196, 18, 160, 40), 90);
      PaintTitle(painter, QRect(14, 14, 240, 40), QStringLiteral("Quellton"), 30,
                 QStringLiteral("Sample-rate converter for WAV files"));
      PaintDivider(painter, 74, size.width());
      PaintHelpMark(painter);
      break;
    case TBackdrop::Progress:
      // The Progress backdrop has no title: a faint full-width wave fills its bottom 30 px.
      PaintWave(painter, QRectF(0, 60, size.width(), 30), 35);
      break;
    case TBackdrop::About: {
      PaintWave(painter, QRectF(20, 150, 348, 50), 70);
      PaintTitle(painter, QRect(24, 24, 340, 44), QStringLiteral("Quellton"), 36,
                 QStringLiteral("Sample-rate converter for WAV files"));
      PaintDivider(painter, 98, size.width());
      QFont font(QStringLiteral("DejaVu Sans"));
      font.setPixelSize(11);
      painter.setFont(font);
      painter.setPen(QColor(0xdc, 0xea, 0xfa));
      // Two wrapped lines fit in the 36 px height at 11 px.
      painter.drawText(QRect(26, 108, 340, 36), Qt::AlignLeft | Qt::TextWordWrap,
                       QStringLiteral("Windowed-sinc polyphase resampling with five quality "
                                      "levels; dithered 8, 16 and 24-bit or float output."));
      painter.drawText(QRect(26, 214, 340, 16), Qt::AlignLeft, QStringLiteral("Miranthe"));
      painter.setPen(QColor(0x9f, 0xbc, 0xdb));
      painter.drawText(QRect(26, 236, 340, 16), Qt::AlignLeft,
                       QStringLiteral("Click anywhere to close."));
      break;
    }
    case TBackdrop::Batch:
      PaintWave(painter, QRectF(150, 20, 150, 40), 90);
      PaintTitle(painter, QRect(14, 18, 200, 40), QStringLiteral("Quellton"), 28,
                 QStringLiteral("Batch conversion in place"));
      PaintDivider(painter, 96, size.width());
      break;
  }
  return image;
}
