// The reception picture drawn (reception_picture.h holds what it shows):
// SVG 1.1 with nothing outside it (no script, no font file, no image),
// 1200 x 800 px, readable at that size; a day's picture is some 200 kB.
//
// Where the raster lies (its tests find it there): second s of drawn row r
// is the cell at x = 470 + 11 s, y = 140 + r h, 10 px wide, h = 420 / rows
// at most 14 px high (1 px less where h is 8 or more); the lock's strip is
// y 584 to 600 over x 110 to 1180, time running to the right.
#pragma once

#include <cstdint>
#include <string>

#include "lwclkd/reception_picture.h"

// The picture of what `p` holds, the file `endNs` long and read up to
// `fault` ("" at its end), as SVG text.
std::string PictureSvg(const ReceptionPicture &p, const SignalChain &chain, std::int64_t endNs,
                       const std::string &fault);
