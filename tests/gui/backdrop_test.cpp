#include "gui/Backdrop.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <cstdlib>

namespace kvx::test {
namespace {

// Sum of the differences between neighbouring pixels: the finer the
// detail, the larger.
double Detail(const QImage& picture) {
  const QImage image = picture.convertToFormat(QImage::Format_RGB32);
  double sum = 0;
  for (int y = 0; y < image.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 1; x < image.width(); ++x) sum += std::abs(qGray(row[x]) - qGray(row[x - 1]));
  }
  return sum;
}

// Mean difference of two pictures of one size, per pixel and channel.
double MeanDifference(const QImage& a, const QImage& b) {
  const QImage first = a.convertToFormat(QImage::Format_RGB32);
  const QImage second = b.convertToFormat(QImage::Format_RGB32);
  double sum = 0;
  for (int y = 0; y < first.height(); ++y) {
    for (int x = 0; x < first.width(); ++x) {
      const QRgb p = first.pixel(x, y);
      const QRgb q = second.pixel(x, y);
      sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
             std::abs(qBlue(p) - qBlue(q));
    }
  }
  return sum / (3.0 * first.width() * first.height());
}

// At a device pixel ratio of 2 (a screen at 200 %) every picture has twice
// the pixels each way and the ratio set, shows what it shows at 1, and has
// the finer detail that a picture of 1 stretched to that size lacks.
TEST(Backdrop, IsDrawnAtTheDevicePixelRatio) {
  for (const TBackdrop kind :
       {TBackdrop::Main, TBackdrop::Progress, TBackdrop::About, TBackdrop::Batch}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const QSize design = BackdropSize(kind);
    const QImage single = DrawBackdrop(kind);
    EXPECT_EQ(single.size(), design);
    EXPECT_EQ(single.devicePixelRatio(), 1.0);
    const QImage twice = DrawBackdrop(kind, 2);
    EXPECT_EQ(twice.size(), design * 2);
    EXPECT_EQ(twice.devicePixelRatio(), 2.0);
    EXPECT_EQ(twice.deviceIndependentSize(), QSizeF(design));

    const QImage reduced = twice.scaled(design, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    EXPECT_LT(MeanDifference(reduced, single), 3.0);
    const QImage stretched =
        single.scaled(design * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    EXPECT_GT(Detail(twice), 1.2 * Detail(stretched));
  }
  // A fractional ratio rounds the pixels up.
  EXPECT_EQ(DrawBackdrop(TBackdrop::Main, 1.25).size(), QSize(485, 383));
}

}  // namespace
}  // namespace kvx::test
