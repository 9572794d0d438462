#pragma once
// The one memory cap of every picture the studio reads from a file or a
// record: a still picture, a GIF's animation, a PDF page, a picture on a text.
// A reader counts what it will hold at once (every decoded copy, the GIF's
// canvas and its frames, the page and the renderer's own bitmap) from the
// file's header before it allocates any of it, and stays within
// kMaxPictureBytes: it reads the picture smaller where the format allows it,
// or does not read it.
#include <cstddef>
#include <cstdint>

#include <QImage>
#include <QSize>
#include <QSizeF>

class QImageReader;

namespace hv {

inline constexpr std::size_t kMaxPictureBytes = std::size_t(256) << 20;

// A picture's bytes decoded at four bytes a pixel; SIZE_MAX for a size that
// is negative or does not fit a size_t.
std::size_t pictureBytes(std::int64_t width, std::int64_t height);

// `a` + `b` without wrapping (SIZE_MAX when it would).
std::size_t addBytes(std::size_t a, std::size_t b);
// `count` × `each` without wrapping.
std::size_t timesBytes(std::size_t count, std::size_t each);

// Whether holding `bytes` at once stays within the cap.
inline bool fitsPictureBudget(std::size_t bytes) { return bytes <= kMaxPictureBytes; }

// The largest size of `size`'s shape (at least 1 × 1) of which `copies`
// pictures fit the cap together; `size` itself when they fit already.
QSize sizeWithinPictureBudget(QSize size, int copies);

// How many copies of a picture a reading holds at once: the decoded picture
// and one converted (turned, premultiplied or scaled) copy.
inline constexpr int kPictureCopies = 2;

// Reads the reader's picture counted from its header: one whose copies would
// not fit is decoded halved (or less) when the format can decode to a size
// (JPEG), and
// is not read otherwise (a null picture, with the reason in the log). A
// format that cannot tell its size before decoding is held to one copy's share
// by the image reader's own allocation limit.
QImage readPictureWithinBudget(QImageReader& reader, const char* what);

// The most pixels a PDF page is drawn with: a 4K program picture's. A page is
// never shown larger than the program, and drawing a poster-sized page whole
// took seconds.
inline constexpr double kMaxPagePixels = 3840.0 * 2160.0;

// The resolution a PDF page of `points` is drawn at: 72 dpi (a pixel a
// point), or less when the page would have more than kMaxPagePixels or the
// renderer's bitmap, the picture made of it and its premultiplied copy would
// take more than the cap together; 0 for a page of no size.
double pageResolutionWithinBudget(QSizeF points);

}  // namespace hv
