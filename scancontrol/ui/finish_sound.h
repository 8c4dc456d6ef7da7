// The recovery's finish sound: our own short chime (made with sox at build
// time), played with Qt Multimedia. Where it cannot play (no sound in the
// build, no audio device, a file that does not load) it logs "Error loading
// custom sound" and beeps instead.
//
// GUI thread only.
#pragma once

#include <memory>

class QSoundEffect;

namespace qx {

class FinishSound {
 public:
  virtual ~FinishSound() = default;
  virtual void Play() = 0;
};

class WavFinishSound final : public FinishSound {
 public:
  WavFinishSound();
  ~WavFinishSound() override;
  void Play() override;

  // The chime's resource path; empty when the build has none.
  static const char* ResourcePath();

 private:
  void Fail();
  std::unique_ptr<QSoundEffect> effect_;
  bool playWhenLoaded_ = false;
};

}  // namespace qx
