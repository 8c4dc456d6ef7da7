// SessionResult: the scan result a session owns, as the session rules see it
// (MainFrameState, FrameSession): something to free when the session ends,
// that a scan worker or a recovery may still be writing. The scan result of
// the engine (CScannerRezult) is the one kind; it lives in the layer above,
// which this one must not know, so it answers for itself here.
//
// Threads: ScanRunning and RecoveryRunning read atomics (any thread).
#pragma once

namespace qx {

class CScannerRezult;

class SessionResult {
 public:
  virtual ~SessionResult() = default;

  // A scan worker is filling the result.
  virtual bool ScanRunning() const = 0;
  // A recovery copies from the result.
  virtual bool RecoveryRunning() const = 0;
  // The scan result this is.
  virtual CScannerRezult* ScannerRezult() = 0;
};

}  // namespace qx
