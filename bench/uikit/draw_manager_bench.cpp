// draw_manager_bench [ROUNDS]: the soft shadow's cost does not grow with the
// blur (600 x 400 with blur 63 against blur 7 in the same run: ratio at most
// 1.5), and each pixel effect is linear in the area (1200 x 800 against
// 600 x 400: ratio at most 5). Prints medians and ratios; exit 1 when a
// ratio is beyond its bound.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "bench_timing.h"
#include "uikit/draw/draw_manager.h"

using qx::bench::MedianMs;
using qx::bench::Report;

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 31;
  qx::CPPDrawManager manager;
  bool ok = true;

  QImage canvas(600, 400, QImage::Format_RGB32);
  canvas.fill(Qt::white);
  QImage mask(600, 400, QImage::Format_RGB32);
  mask.fill(Qt::black);
  auto shadow = [&](int blur) {
    return MedianMs(rounds, [&] {
      QPainter painter(&canvas);
      manager.PaintShadow(painter, 0, 0, 600, 400, mask, true, blur, blur);
    });
  };
  const double blur7 = shadow(7);
  const double blur63 = shadow(63);
  ok &= Report("soft shadow blur 63 / 7", blur63, blur7, 1.5);

  static const char* const kNames[] = {"noise", "diagshade", "hshade",   "vshade", "hbump",
                                       "vbump", "softbump",  "hardbump", "metal"};
  for (int effect = qx::kEffectNoise; effect <= qx::kEffectMetal; ++effect) {
    auto render = [&](int w, int h) {
      return MedianMs(rounds, [&] {
        manager.RenderEffectDib(QRect(0, 0, w, h), effect, 5, qx::Rgb(44, 124, 201), qx::Rgb(253, 252, 250),
                                qx::Rgb(190, 0, 0));
      });
    };
    const double small = render(600, 400);
    const double large = render(1200, 800);
    char label[64];
    std::snprintf(label, sizeof label, "%s 1200x800 / 600x400", kNames[effect - qx::kEffectNoise]);
    ok &= Report(label, large, small, 5.0);
  }
  return ok ? 0 : 1;
}
