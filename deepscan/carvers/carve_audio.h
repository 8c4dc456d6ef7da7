// The audio carvers: recordings, music-software projects and a few formats
// that share their rows. All report to Audio except the ReFill libraries
// (CDeepRFL) and the LightWave objects (CDeepAIF), which go to Documents.
//
// - Header size (report at once): CDeepAA, CDeepAIF, CDeepCAF, CDeepDS2,
//   CDeepENS, CDeepFLP, CDeepRX2. Sizes are computed in 64 bits (CAF from the
//   data chunk's 64-bit size field).
// - End marker (carver_rows.h): CDeepDPDOC, CDeepMUS, CDeepNGRR, CDeepRNS,
//   CDeepRFL, CDeepSIB, CDeepZVR, and CDeepGZ, which the scanner never
//   registers: it exists for saved scans that name it.
// - Structure walks: CDeepAMR (frames), CDeepMID (chunks), CDeepPTF (Pro
//   Tools blocks), CDeepFLAC (metadata walk in TestBlock, estimated size).
//
// Resume: CDeepMID's saved form holds no chunk offset; a loaded carve takes
// it from its size at the first block it is fed (a header that began before
// that block is read back with ReadBytes). Nothing else is lost.
#pragma once

#include <cstdint>
#include <memory>

#include "deepscan/carver_rows.h"

namespace qx {

QX_HEADER_SIZE_CLASS(CDeepAA)
QX_HEADER_SIZE_CLASS(CDeepCAF)
QX_HEADER_SIZE_CLASS(CDeepDS2)
QX_HEADER_SIZE_CLASS(CDeepENS)
QX_HEADER_SIZE_CLASS(CDeepFLP)
QX_HEADER_SIZE_CLASS(CDeepRX2)

QX_END_MARKER_CLASS(CDeepDPDOC)
QX_END_MARKER_CLASS(CDeepMUS)
QX_END_MARKER_CLASS(CDeepNGRR)
QX_END_MARKER_CLASS(CDeepRNS)
QX_END_MARKER_CLASS(CDeepSIB)
QX_END_MARKER_CLASS(CDeepZVR)
QX_END_MARKER_CLASS(CDeepGZ)

// AIFF recordings and LightWave objects, all IFF "FORM" files.
class CDeepAIF : public CDeepHeaderSize {
  QX_DECLARE_SERIAL(CDeepAIF)

 public:
  explicit CDeepAIF(CDeepScanner* owner = nullptr, uint64_t startBlock = 0)
      : CDeepHeaderSize(owner, startBlock) {}

  void Serialize(Archive& archive) override;
  std::optional<Measured> Measure(const uint8_t* bytes, int32_t length, uint64_t block) override;
  void DeclareFirstBytes(FirstBytes& declaration) const override;

  bool aifEnabled = false;
  bool lxoEnabled = false;
  bool lwoEnabled = false;

 protected:
  void ExtensionFlagsSet() override;
};

// Reason songs and ReFill libraries: one end-marker row, two signatures.
class CDeepRFL : public CDeepEndMarker {
  QX_DECLARE_SERIAL(CDeepRFL)

 public:
  explicit CDeepRFL(CDeepScanner* owner = nullptr, uint64_t startBlock = 0)
      : CDeepEndMarker(owner, startBlock) {}

  void Serialize(Archive& archive) override;
  bool TestBlock(const uint8_t* bytes, int32_t length, uint64_t block) override;
  void DeclareFirstBytes(FirstBytes& declaration) const override;
  const EndMarkerRow& Row() const override;

  bool rnsEnabled = false;  // registered carver
  bool rflEnabled = false;
  bool kindSong = false;  // carve
  bool kindReFill = false;

 protected:
  std::unique_ptr<CDeepEndMarker> NewCarve(uint64_t block) const override;
  std::u16string_view ReportedExtension() const override;
  int32_t ReportedGroup() const override;
  void ExtensionFlagsSet() override;

 private:
  bool startingReFill_ = false;  // the kind of the carve being started
};

// AMR and AMR-WB speech: a frame chain after the magic line.
class CDeepAMR : public CDeepAbstract {
  QX_DECLARE_CARVER_WITH_CARVES(CDeepAMR)

  int32_t amrEnabled = 0;
  int32_t awbEnabled = 0;
  int64_t nextFrameOffset = 0;  // see GatherHeader; saved as int32
  uint8_t frameHeaderBytes[4] = {0, 0, 0, 0};
  int32_t wideband = 0;

 protected:
  void ExtensionFlagsSet() override;

 private:
  void EndRecording();
};

// Standard MIDI files: "MThd" and "MTrk" chunks.
class CDeepMID : public CDeepAbstract {
  QX_DECLARE_CARVER_WITH_CARVES(CDeepMID)

  int64_t nextChunkOffset = 0;  // see GatherHeader
  uint8_t chunkHeaderBytes[8] = {};

 private:
  // A loaded carve: the next chunk starts `size` bytes into the file.
  bool offsetFromSize_ = false;
};

// Pro Tools sessions: a chain of 16-byte block headers.
class CDeepPTF : public CDeepAbstract {
  QX_DECLARE_CARVER_WITH_CARVES(CDeepPTF)

  // Where the next header starts, from the next bytes fed; down to -15 when it
  // began in the bytes before them (read from the engine's look-behind).
  int64_t nextBlockOffset = 0;
};

// FLAC: sized in TestBlock; no carve. The frames after the metadata are
// walked to the end of the last one (flac_frames.h), which is where the file
// ends; a stream whose frames do not walk keeps the estimate from its
// metadata (which falls short of most files or runs past them).
class CDeepFLAC : public CDeepAbstract {
  QX_DECLARE_CARVER(CDeepFLAC)

  void Serialize(Archive& archive) override;

  // The estimated size of the FLAC stream that begins `bytes`, or nothing
  // (also when its metadata cannot be read whole). Reads past the block go
  // through ReadBytes from `startBlock`. `metadataEnd` is where the frames
  // begin (0 when the metadata walk stopped at an unknown block type).
  std::optional<uint64_t> EstimateSize(const uint8_t* bytes, int32_t length, uint64_t& metadataEnd);
};

}  // namespace qx
