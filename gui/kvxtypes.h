// The declarations Quellton shares with the engine library kvx: its error
// record, the progress callback type and its two C entry points, as the
// library publishes them.
#pragma once

#include "kvx.h"
