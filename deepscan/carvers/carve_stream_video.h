// Stream and camera video carvers, all reported in Video: DV frames, MPEG
// transport streams (188- and 192-byte packets), MPEG program and elementary
// streams, MXF, Magic Lantern raw video and RED camera files.
//
// Except MXF, which follows its partitions with ReadBytes and reports at
// once, each starts a carve at the file's first byte and walks its frames,
// packets, units, blocks or atoms until the next one is not recognised; the
// file ends where that one would start, and is reported when it is long
// enough. DV, transport and MPEG streams run one carve of their class at a
// time; MLV and RED several.
//
// Resume: the saved forms hold the gathered header and the next element's
// offset; the size equals that element's offset in the file, so the first
// block fed after a load recomputes the offset from it (the saved 32-bit
// field cannot hold every value a long stream reaches).
//
// A DV frame is 120000 bytes in 525/60 video and 144000 in 625/50 (the DSF
// bit of the header block says which); stepping 120000 through a 625/50
// stream would end it after its first frame. A 192-byte-packet stream is a
// Blu-ray stream whether or not it carries a registration mark (ffmpeg's
// writes none): an unmarked one is an "m2ts" once it is as long as the
// shortest 188-byte stream reported, and its packets must have a clear
// transport-error bit, so random bytes after its end rarely pass for one
// more packet. A stream ends where the counters of its tables jump: there
// the next stream begins.
// Kept as first carved: the MPEG group of pictures header is measured by the
// broken-link bit (8 bytes, else not a unit).
#pragma once

#include <cstdint>

#include "deepscan/carver_kit.h"
#include "deepscan/deep_abstract.h"

namespace qx {

class CDeepDV : public CDeepAbstract {
  QX_DECLARE_CARVER_WITH_CARVES(CDeepDV)

  int32_t nextFrameOffset = 0;
  uint8_t frameHeader[8] = {};

 private:
  int64_t next_ = 0;
  bool offsetFromSize_ = false;
};

class CDeepM2TS : public CDeepAbstract {
  QX_DECLARE_CARVER_WITH_CARVES(CDeepM2TS)
  void RebuildAfterLoad() override;

  bool allowM2t = false;
  bool allowTs = false;
  bool allowM2ts = false;
  bool allowTod = false;
  bool isM2t = false;
  bool isM2ts = false;
  bool isTod = false;
  bool isTs = false;
  int32_t nextPacketOffset = 0;

 protected:
  void ExtensionFlagsSet() override;

 private:
  bool Start(const uint8_t* bytes, int32_t length, uint64_t block, bool m2t, bool m2ts, bool tod, bool ts,
             bool unmarked = false);
  void EndStream();
  // A 192-byte stream without a registration mark (not saved; rebuilt).
  bool unmarked_ = false;
  // The continuity counters of the program association and service
  // description tables, -1 before their first packet: a stream written right
  // after another on the disk starts them again, where the walk ends the
  // first (not saved; rebuilt from the last packets).
  struct TableCounters {
    int8_t pat = -1;
    int8_t sdt = -1;
    bool Continue(const uint8_t* packet);
  } tables_;

  bool offsetFromSize_ = false;
};

class CDeepMPG : public CDeepAbstract {
  QX_DECLARE_CARVER_WITH_CARVES(CDeepMPG)

  int32_t nextUnitOffset = 0;
  uint8_t unitHeader[14] = {};
  int32_t unitCount = 0;

 private:
  struct Resync;
  Resync Resynchronise() const;

  int64_t next_ = 0;
  bool offsetFromSize_ = false;
};

// The length of an MPEG unit from its first 14 bytes; 0 when they are not
// the header of a unit.
uint32_t MpegUnitLength(const uint8_t* header);

class CDeepMXF : public CDeepAbstract {
  QX_DECLARE_CARVER(CDeepMXF)
};

class CDeepMLV : public CDeepAbstract {
  QX_DECLARE_CARVER(CDeepMLV)
  void Serialize(Archive& archive) override;
  void FeedBlock(const uint8_t* bytes, int32_t length, uint64_t block) override;

  int64_t nextBlockOffset = 0;  // saved in 64 bits: no recomputation needed
  uint8_t blockHeader[8] = {};
};

class CDeepR3D : public CDeepAbstract {
  QX_DECLARE_CARVER_WITH_CARVES(CDeepR3D)

  uint8_t atomHeader[8] = {};
  int32_t nextAtomOffset = 0;

 private:
  int64_t next_ = 0;
  bool offsetFromSize_ = false;
};

}  // namespace qx
