// The background pictures of Quellton's windows, drawn in code at their
// design sizes: a quiet dark gradient, a waveform band and, where the window
// leaves room for it, the product name.
#pragma once

#include <QImage>

// The kinds of background picture, one per window.
enum class TBackdrop { Main, Progress, About, Batch };

// The picture of `kind` at its design size.
QImage DrawBackdrop(TBackdrop kind);
