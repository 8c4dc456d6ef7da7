// Picture carvers that report at once: the header holds the file's size, so
// the registered carver sets its own start block and size and reports from
// TestBlock, never starting a carve. BMP, DPX, ICNS, ICO, Maya (MB/MP),
// Vectorworks (VWX) and the ArchiCAD family (BPN, one extra table read).
//
// Decisions:
// - ICO: the size is the furthest image end (offset + length) over the
//   directory entries, which must lie in the block; at most 512 MiB.
//   (Multiplying the first entry's end by the count and the bits per pixel
//   padded every icon by megabytes and lost large ones.) A first entry of
//   256 pixels has 0 in its width and height bytes. An icon of one image
//   (what `convert picture.png icon.ico` writes) is an icon too, when its
//   image is in the block where the entry says: a PNG of the entry's width
//   or a BMP header of its size; refusing every one-entry directory lost
//   them all.
// - BPN: a project whose embedded name ends in "pln", "pla" or "bpn" is
//   reported under that extension when its flag is set, and not at all when
//   it is clear; any other is "tpl" under allowTpl. Record ends are summed
//   in 64 bits before the 200 MiB test.
//
// Not thread-safe: carvers run on the carving thread.
#pragma once

#include <cstdint>

#include "deepscan/deep_abstract.h"

namespace qx {

class CDeepBMP : public CDeepAbstract {
  QX_DECLARE_CARVER(CDeepBMP)
};

class CDeepDPX : public CDeepAbstract {
  QX_DECLARE_CARVER(CDeepDPX)
};

class CDeepICNS : public CDeepAbstract {
  QX_DECLARE_CARVER(CDeepICNS)
};

class CDeepICO : public CDeepAbstract {
  QX_DECLARE_CARVER(CDeepICO)
};

class CDeepMB : public CDeepAbstract {
  QX_DECLARE_CARVER(CDeepMB)
  void Serialize(Archive& archive) override;

  bool allowMb = false;
  bool allowMp = false;

 protected:
  void ExtensionFlagsSet() override;
};

class CDeepVWX : public CDeepAbstract {
  QX_DECLARE_CARVER(CDeepVWX)
};

class CDeepBPN : public CDeepAbstract {
  QX_DECLARE_CARVER(CDeepBPN)
  void Serialize(Archive& archive) override;

  bool allowPln = false, allowPla = false, allowBpn = false, allowTpl = false;
  bool reserved[4] = {false, false, false, false};  // always 0; stored

 protected:
  void ExtensionFlagsSet() override;
};

}  // namespace qx
