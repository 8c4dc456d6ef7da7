#include "app/preview/decoder/preview_resample.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qx::preview {

std::vector<AreaResampler::Span> AreaResampler::MakeSpans(int from, int to, std::uint32_t one) {
  // In units where a source pixel is `to` long and an output pixel `from`
  // long, both lengths are whole numbers and every overlap is exact.
  std::vector<Span> spans(static_cast<std::size_t>(to));
  const std::int64_t S = from, D = to;
  for (std::int64_t o = 0; o < D; ++o) {
    const std::int64_t begin = o * S, end = (o + 1) * S;
    Span& span = spans[static_cast<std::size_t>(o)];
    span.first = static_cast<int>(begin / D);
    const int last = static_cast<int>((end - 1) / D);
    // Each weight is the rounded share of the span covered up to the end
    // of its source pixel, less that of the pixels before: the rounding
    // spreads evenly and the weights sum to exactly `one`.
    std::int64_t before = 0;
    for (int i = span.first; i <= last; ++i) {
      const std::int64_t covered = std::min<std::int64_t>((i + 1) * D, end) - begin;
      const std::int64_t upTo = (covered * one + S / 2) / S;
      span.weights.push_back(static_cast<std::uint16_t>(upTo - before));
      before = upTo;
    }
  }
  return spans;
}

AreaResampler::AreaResampler(QSize source, QImage* target) : source_(source), target_(target) {
  rows_ = MakeSpans(source.height(), target->height(), kRowOne);
  // Every column gets the same number of weights (the most any has, padded
  // with zeros to an even count), so the inner loop's length never changes.
  const std::vector<Span> columns = MakeSpans(source.width(), target->width(), kOne);
  std::size_t most = 0;
  for (const Span& span : columns) most = std::max(most, span.weights.size());
  pairs_ = static_cast<int>((most + 1) / 2);
  columnFirst_.resize(columns.size());
  columnWeights_.assign(columns.size() * static_cast<std::size_t>(pairs_), 0);
  for (std::size_t x = 0; x < columns.size(); ++x) {
    columnFirst_[x] = columns[x].first;
    auto* weights = reinterpret_cast<std::uint16_t*>(&columnWeights_[x * static_cast<std::size_t>(pairs_)]);
    std::copy(columns[x].weights.begin(), columns[x].weights.end(), weights);
  }
  rowBytes_ = static_cast<std::size_t>(source.width()) * 4;
  row_.resize(rowBytes_);
  // Room past the row's end for the loads of a last column's whole pairs,
  // whose padding weights are zero.
  for (std::vector<std::uint16_t>& sums : sums_)
    sums.assign(rowBytes_ + static_cast<std::size_t>(pairs_) * 8 + 8, 0);
}

std::uint8_t* AreaResampler::NextRow() { return row_.data(); }

void AreaResampler::PushRow() {
  if (Done()) return;
  const int j = rowsIn_++;
  // A source row lies in at most two output rows: the one being summed and
  // (where it straddles their border) the next.
  for (int y = rowsOut_; y < std::min(rowsOut_ + 2, target_->height()); ++y) {
    const Span& span = rows_[static_cast<std::size_t>(y)];
    if (j < span.first || j >= span.first + static_cast<int>(span.weights.size())) continue;
    AddRow(sums_[y & 1].data(), span.weights[static_cast<std::size_t>(j - span.first)], j == span.first);
  }
  const Span& current = rows_[static_cast<std::size_t>(rowsOut_)];
  if (j == current.first + static_cast<int>(current.weights.size()) - 1) {
    WriteRow(rowsOut_, sums_[rowsOut_ & 1].data());
    ++rowsOut_;
  }
}

// sums = (first ? 1 : sums) + weight x row, channel by channel, in 16 bits:
// with weights of kRowOne parts an output row's sum never passes 255 x 256,
// however many source rows it covers (the 1 rounds the halving below).
void AreaResampler::AddRow(std::uint16_t* __restrict sums, std::uint16_t weight, bool first) const {
  const std::uint8_t* __restrict row = row_.data();
  const std::size_t n = rowBytes_;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), scale = _mm_set1_epi16(static_cast<short>(weight));
  if (first) {
    const __m128i one = _mm_set1_epi16(1);
    for (; i + 16 <= n; i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i),
                       _mm_add_epi16(one, _mm_mullo_epi16(_mm_unpacklo_epi8(bytes, zero), scale)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i + 8),
                       _mm_add_epi16(one, _mm_mullo_epi16(_mm_unpackhi_epi8(bytes, zero), scale)));
    }
  } else {
    for (; i + 16 <= n; i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
      __m128i* low = reinterpret_cast<__m128i*>(sums + i);
      __m128i* high = reinterpret_cast<__m128i*>(sums + i + 8);
      _mm_storeu_si128(
          low, _mm_add_epi16(_mm_loadu_si128(low), _mm_mullo_epi16(_mm_unpacklo_epi8(bytes, zero), scale)));
      _mm_storeu_si128(
          high, _mm_add_epi16(_mm_loadu_si128(high), _mm_mullo_epi16(_mm_unpackhi_epi8(bytes, zero), scale)));
    }
  }
#endif
  for (; i < n; ++i)
    sums[i] = static_cast<std::uint16_t>((first ? 1u : sums[i]) + std::uint32_t{weight} * row[i]);
}

void AreaResampler::WriteRow(int y, std::uint16_t* __restrict sums) {
  // Halved, so that two channel values and a weight fit a signed 16-bit
  // multiply-add: the values are now scaled by 128.
  const std::size_t n = rowBytes_;
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 8 <= n; i += 8) {
    __m128i* at = reinterpret_cast<__m128i*>(sums + i);
    _mm_storeu_si128(at, _mm_srli_epi16(_mm_loadu_si128(at), 1));
  }
#endif
  for (; i < n; ++i) sums[i] = static_cast<std::uint16_t>(sums[i] >> 1);

  // Along the row: kOne parts of a weight times 128 make one unit.
  std::uint8_t* out = target_->scanLine(y);
  const int width = target_->width();
  constexpr std::uint32_t kHalf = 1u << 20;
  const std::uint32_t* pairWeights = columnWeights_.data();
#if defined(__SSE2__)
  // Two source pixels at a time: their channels interleaved, multiplied by
  // the two weights and added in one step.
  const __m128i half = _mm_set1_epi32(static_cast<int>(kHalf));
  for (int x = 0; x < width; ++x, out += 4, pairWeights += pairs_) {
    const std::uint16_t* pixel =
        sums + static_cast<std::size_t>(columnFirst_[static_cast<std::size_t>(x)]) * 4;
    __m128i sum = half;
    for (int p = 0; p < pairs_; ++p, pixel += 8) {
      const __m128i two = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixel));
      const __m128i paired = _mm_unpacklo_epi16(two, _mm_srli_si128(two, 8));
      sum = _mm_add_epi32(sum, _mm_madd_epi16(paired, _mm_set1_epi32(static_cast<int>(pairWeights[p]))));
    }
    const __m128i channels = _mm_srli_epi32(sum, 21);
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(channels, channels), channels);
    const auto pixelOut = static_cast<std::uint32_t>(_mm_cvtsi128_si32(packed));
    std::memcpy(out, &pixelOut, 4);
  }
#else
  for (int x = 0; x < width; ++x, out += 4, pairWeights += pairs_) {
    const std::uint16_t* pixel =
        sums + static_cast<std::size_t>(columnFirst_[static_cast<std::size_t>(x)]) * 4;
    const auto* weight = reinterpret_cast<const std::uint16_t*>(pairWeights);
    std::uint32_t c0 = kHalf, c1 = kHalf, c2 = kHalf, c3 = kHalf;
    for (int t = 0; t < pairs_ * 2; ++t, pixel += 4) {
      const std::uint32_t wt = weight[t];
      c0 += wt * pixel[0];
      c1 += wt * pixel[1];
      c2 += wt * pixel[2];
      c3 += wt * pixel[3];
    }
    out[0] = static_cast<std::uint8_t>(c0 >> 21);
    out[1] = static_cast<std::uint8_t>(c1 >> 21);
    out[2] = static_cast<std::uint8_t>(c2 >> 21);
    out[3] = static_cast<std::uint8_t>(c3 >> 21);
  }
#endif
}

}  // namespace qx::preview
