// Scaling a picture down for the preview while it is being decoded: each
// output pixel is the average of the source area it covers (a box filter,
// with the source pixels it covers only in part weighted by how much of them
// it covers). The source arrives row by row, as a decoder produces it, and
// only the few rows one output row needs are kept, so a picture is never held
// whole at its decoded size.
//
// Pixels are 32 bits of four 8-bit channels, scaled alike (no channel is
// told apart), so premultiplied ARGB stays premultiplied. One user at a time.
#pragma once

#include <QImage>
#include <QSize>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qx::preview {

class AreaResampler {
 public:
  // Weights along a row are fractions of kOne parts, down a column of
  // kRowOne (so that a column's sum fits 16 bits); each output pixel's
  // weights sum to exactly that.
  static constexpr std::uint32_t kOne = 1u << 14;
  static constexpr std::uint32_t kRowOne = 1u << 8;

  // Scales `source` into `target` (allocated by the caller, 32 bits a pixel,
  // no side larger than the source's; both sides at least 1).
  AreaResampler(QSize source, QImage* target);

  // Where the decoder writes the next source row (width x 4 bytes); the row
  // is taken by PushRow.
  std::uint8_t* NextRow();
  // Takes the row last handed out by NextRow; each output row is written to
  // the target once the last source row it covers has arrived.
  void PushRow();
  // True once every source row has arrived (and so every output row is
  // written).
  bool Done() const { return rowsIn_ == source_.height(); }

 private:
  // One output pixel's (or row's) source span: its first source index and
  // the weight of each source index it covers.
  struct Span {
    int first = 0;
    std::vector<std::uint16_t> weights;
  };
  static std::vector<Span> MakeSpans(int from, int to, std::uint32_t one);
  void AddRow(std::uint16_t* sums, std::uint16_t weight, bool first) const;
  void WriteRow(int y, std::uint16_t* sums);

  QSize source_;
  QImage* target_;
  std::vector<Span> rows_;
  // Each output column's first source pixel and its weights, two to a word
  // and `pairs_` words each.
  std::vector<int> columnFirst_;
  std::vector<std::uint32_t> columnWeights_;
  int pairs_ = 0;
  std::size_t rowBytes_ = 0;
  // The source row being handed in.
  std::vector<std::uint8_t> row_;
  // The weighted sums down the columns of the output row being summed and
  // of the next, by output row modulo 2.
  std::vector<std::uint16_t> sums_[2];
  int rowsIn_ = 0;
  int rowsOut_ = 0;
};

}  // namespace qx::preview
