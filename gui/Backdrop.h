// The background pictures of Quellton's windows, drawn in code at their
// design sizes times the screen's device pixel ratio, so that they stay sharp
// on a scaled screen: a quiet dark gradient, a waveform band and, where the
// window leaves room for it, the product name.
#pragma once

#include <QImage>

// The kinds of background picture, one per window.
enum class TBackdrop { Main, Progress, About, Batch };

// The picture of `kind`: its design size (in device-independent pixels)
// times `devicePixelRatio` in pixels, and that ratio set on the image.
QImage DrawBackdrop(TBackdrop kind, qreal devicePixelRatio = 1);

// The size of `kind`'s picture in device-independent pixels.
QSize BackdropSize(TBackdrop kind);
