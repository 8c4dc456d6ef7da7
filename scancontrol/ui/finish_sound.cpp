#include "scancontrol/ui/finish_sound.h"

#include <QApplication>
#include <QFile>
#include <QSoundEffect>
#include <QUrl>

#include "scancontrol/ui/ui_log.h"

// The resource lives in a static library: it is registered by hand.
static void RegisterSoundResources() {
#ifdef QX_HAVE_FINISH_SOUND
  Q_INIT_RESOURCE(sound);
#endif
}

namespace qx {

WavFinishSound::WavFinishSound() = default;
WavFinishSound::~WavFinishSound() = default;

const char* WavFinishSound::ResourcePath() {
#ifdef QX_HAVE_FINISH_SOUND
  static const bool registered = (RegisterSoundResources(), true);
  (void)registered;
  return ":/sound/finish.wav";
#else
  return "";
#endif
}

void WavFinishSound::Fail() {
  UiLog(QStringLiteral("Error loading custom sound"));
  QApplication::beep();
}

void WavFinishSound::Play() {
  const QString path = QString::fromLatin1(ResourcePath());
  if (path.isEmpty() || !QFile::exists(path)) {
    Fail();
    return;
  }
  if (!effect_) {
    effect_ = std::make_unique<QSoundEffect>();
    // Loading is asynchronous: a chime asked for meanwhile plays once it is
    // ready, or turns into the beep when it cannot load.
    QObject::connect(effect_.get(), &QSoundEffect::statusChanged, effect_.get(), [this] {
      if (effect_->status() == QSoundEffect::Error) {
        if (playWhenLoaded_) Fail();
        playWhenLoaded_ = false;
      } else if (effect_->status() == QSoundEffect::Ready && playWhenLoaded_) {
        playWhenLoaded_ = false;
        effect_->play();
      }
    });
    effect_->setSource(QUrl(QStringLiteral("qrc") + path));
  }
  switch (effect_->status()) {
    case QSoundEffect::Ready:
      effect_->play();
      break;
    case QSoundEffect::Error:
      Fail();
      break;
    default:
      playWhenLoaded_ = true;
  }
}

}  // namespace qx
