// The MPEG audio carvers, both reporting to Audio:
//
// - CDeepAAC follows frame-header chains: ADTS (AAC, "aac"), MPEG-1/2/2.5
//   audio of layers I to III without a tag ("mpa") and MPEG audio behind an
//   ID3v2 tag ("mp3"). A carve starts only when the next header stands where
//   the first one says, and ends at the first position that is not a frame
//   header. An MPEG or ID3 chain that ends at an ID3v1 tag ("TAG", or an
//   enhanced "TAG+" block followed by "TAG") keeps the tag.
// - CDeepMP3 carves from an ID3v2 tag at a block start to the first ID3v1 tag
//   behind a byte 00, 55, AA, CC or FF, without looking at the frames. A tag
//   "TAG+" followed by "TAG" 227 bytes on is kept whole. A block where a file
//   of a known kind starts ends the carve without a report (an MP3 without
//   an ID3v1 tag would otherwise take in the files after it).
//
// Both may report one recording; each numbers its own files under "mp3".
//
// Resume: the saved form of CDeepAAC holds neither `mp3Enabled` nor
// `id3Chain`. A loaded carve with neither other chain flag is an ID3 chain,
// and the loaded registered carver's `mp3Enabled` is set exactly when a
// CDeepMP3 was loaded with it (both follow "mp3" of one exclusion list).
#pragma once

#include <cstdint>

#include "deepscan/deep_abstract.h"

namespace qx {

class CDeepAAC : public CDeepAbstract {
  QX_DECLARE_CARVER_WITH_CARVES(CDeepAAC)

  void RebuildAfterLoad() override;
  void RebuildRegisteredAfterLoad() override;

  // The length of the MPEG audio frame whose 4-byte header is `header`, or 0
  // when it cannot start a frame.
  static uint32_t MpegFrameLength(const uint8_t* header);

  int32_t aacEnabled = 0;
  int32_t mpaEnabled = 0;
  int32_t mp3Enabled = 0;
  int32_t adtsChain = 0;
  int32_t mpegChain = 0;
  int32_t id3Chain = 0;
  int64_t nextHeaderOffset = 0;  // see GatherHeader; saved as int32
  uint8_t headerBytes[9] = {};

 protected:
  void ExtensionFlagsSet() override;

 private:
  bool StartChain(const uint8_t* bytes, int32_t length, uint64_t block, int32_t CDeepAAC::*chain,
                  int64_t firstHeader);
  void EndChain();
};

class CDeepMP3 : public CDeepAbstract {
  QX_DECLARE_CARVER(CDeepMP3)

  void FeedBlock(const uint8_t* bytes, int32_t length, uint64_t block) override;
};

// Whether `bytes` begin an ID3v2 tag (major version 2, 3 or 4, revision 0).
bool IsId3v2Tag(const uint8_t* bytes, int64_t length);

}  // namespace qx
