// The protection screen's stalls of the user-interface thread against a real
// vaultd, measured by bench/protection/protect_screen_run.sh (root: it makes
// the ext4 test volume and starts vaultd):
//
//   protect_screen_bench MOUNT VAULTD_PID [EDITS=200]
//
// With the screen shown offscreen for the volume mounted at MOUNT (vaultd at
// QUARNEX_VAULTD_SOCKET):
// - one edit's stall (the end of a check-box edit, the configuration written
//   with setConfForVolume, the screen and the list repainted), EDITS times,
//   against CService::setConfForVolume alone with the same configuration in
//   the same run; target: median at most 1.5x, every stall under 100 ms;
// - Refresh (the configuration read, parsed, both lists filled, the counts
//   read, the screen repainted) of a configuration of 1000 folders and 1000
//   masks, against getConfForVolume, parseVolumeConf and retrieveVaultInfo
//   alone; target: under 100 ms and at most 3x;
// - the stall of one edit when vaultd is stopped (connection refused: at
//   once) and when it is frozen with SIGSTOP (the client's request time-out;
//   no target). VAULTD_PID is stopped and frozen for these, in that order:
//   frozen first, then continued, then stopped.
#include <signal.h>
#include <sys/stat.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#pragma push_macro("slots")
#undef slots
#include "protection/service.h"
#include "protection/volume_conf.h"
#include "scancontrol/scan/headless_scan.h"
#include "storage/disks/part.h"
#pragma pop_macro("slots")

#include "protection/ui/protect_screen.h"
#include "uikit/base/ui_font.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The process has exited (it may still wait for its parent, the run script).
bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pidText, name, state;
  if (!(stat >> pidText >> name >> state)) return true;
  return state == "Z" || state == "X";
}

double Max(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

double Quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1))];
}

void Spread(const char* what, const std::vector<double>& values) {
  std::printf("%-44s p50 %.3f  p90 %.3f  p99 %.3f  max %.3f ms (%zu)\n", what, Quantile(values, 0.5),
              Quantile(values, 0.9), Quantile(values, 0.99), Max(values), values.size());
}

// Waits until vaultd's analyzer of the volume is idle (at most 60 s).
void WaitForIdle(qx::CService& service, const std::string& volume) {
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < end) {
    qx::ErrorState state;
    qx::OwnedDict answer;
    qx::Value* mdata = nullptr;
    bool analyzing = true;
    auto client = service.Client();
    if (client && client->retrieveInfoW__vault_api(volume, &answer, &state) &&
        qx::retrieveDict__value(answer.dict, "oMdata", &mdata) &&
        qx::retrieveBool__value(mdata, "fIsAnalyzing", &analyzing) && !analyzing)
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

bool Report(const char* what, double measured, double anchor, double bound) {
  const double ratio = measured / anchor;
  const bool ok = ratio <= bound;
  std::printf("%-44s %9.3f ms  anchor %9.3f ms  ratio %5.2f  (bound %.1f) %s\n", what, measured, anchor, ratio,
              bound, ok ? "ok" : "BEYOND");
  return ok;
}

bool Under(const char* what, double measured, double bound) {
  const bool ok = measured < bound;
  std::printf("%-44s %9.3f ms  (under %.0f ms) %s\n", what, measured, bound, ok ? "ok" : "BEYOND");
  return ok;
}

// Handles events until the screen has the service's answers (it asks on a
// worker of its own).
void WaitForAnswers(QApplication& app, qx::CProtectScreen& screen) {
  while (screen.Busy()) app.processEvents(QEventLoop::AllEvents, 5);
}

// One edit as the user makes it: the "Files" box of a mask flipped, ended
// as an image click ends it; then the screen and the list painted.
double TimeEdit(qx::CProtectScreen& screen, int row) {
  qx::MyGridListCtrl* masks = screen.MasksGrid();
  qx::GridDisplayInfo info;
  info.row = row;
  info.column = qx::kMaskFiles;
  info.mask = qx::LVIF_IMAGE;
  const int current = masks->GetSubItemImage(row, qx::kMaskFiles);
  info.image = current == screen.UncheckedImage() ? current + 1 : screen.UncheckedImage();
  const auto start = Clock::now();
  masks->SendEndLabelEdit(info);
  screen.repaint();
  masks->viewport()->repaint();
  return Ms(Clock::now() - start);
}

// The configuration of the screen's partition written back as it stands.
qx::OwnedDict Serialized(const qx::VolumeConfArrays& conf) {
  qx::ErrorState state;
  qx::OwnedDict root;
  root.document.reset(qx::createDocument__value(&state));
  root.dict = qx::rootDict__value(root.document.get());
  qx::serializeVolumeConf(root.dict, conf.isActive, conf.folders, conf.patterns, conf.flags, &state);
  return root;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: protect_screen_bench MOUNT VAULTD_PID [EDITS=200]\n");
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const std::string mount = argv[1];
  const pid_t vaultd = static_cast<pid_t>(std::atoi(argv[2]));
  const int edits = argc > 3 ? std::max(10, std::atoi(argv[3])) : 200;
  QApplication app(argc, argv);
  qx::InstallUiFonts();

  qx::CServiceOptions options;
  options.log = std::tmpfile();  // the stopped and frozen cases log their failures
  qx::CService service(options);
  qx::HeadlessScan scan(&service);
  const std::string opened = scan.OpenMounted(mount);
  if (!opened.empty()) {
    std::fprintf(stderr, "%s\n", opened.c_str());
    return 1;
  }
  if (!service.isConnected()) {
    std::fprintf(stderr, "vaultd does not answer\n");
    return 1;
  }
  qx::CPart* part = scan.Partition();
  qx::PlainProtectScreenHost host;
  host.partition = part;
  qx::CProtectScreen screen(QRect(0, 0, 980, 600), nullptr, service, host);
  screen.show();
  screen.Refresh();
  screen.OpenSection(qx::ProtectSection::kMasks);
  WaitForAnswers(app, screen);
  if (!screen.ApplyChanges()) {
    std::fprintf(stderr, "vaultd refused the configuration\n");
    return 1;
  }
  WaitForAnswers(app, screen);
  WaitForIdle(service, part->volumeInterfacePath);
  bool ok = true;

  std::printf("== one edit: its end, setConfForVolume, the repaint (%d edits) ==\n", edits);
  std::vector<double> stalls, alone;
  const qx::OwnedDict same = Serialized(screen.Configuration());
  for (int i = 0; i < edits; ++i) {
    stalls.push_back(TimeEdit(screen, i % screen.MasksGrid()->GetItemCount()));
    WaitForAnswers(app, screen);
    const auto start = Clock::now();
    service.setConfForVolume(part->volumeInterfacePath, same.dict);
    alone.push_back(Ms(Clock::now() - start));
  }
  Spread("edit stall", stalls);
  Spread("setConfForVolume alone", alone);
  ok &= Report("edit stall median vs setConfForVolume", Median(stalls), Median(alone), 1.5);
  ok &= Under("edit stall max", Max(stalls), 100);
  std::printf("%-44s %9.3f ms\n", "setConfForVolume max", Max(alone));

  std::printf("== Refresh of 1000 folders and 1000 masks ==\n");
  qx::VolumeConfArrays big;
  big.isActive = 1;
  for (int i = 0; i < 1000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/folder%04d", i);
    ::mkdir((mount + name).c_str(), 0755);
    big.folders.push_back(qx::CVarObj::MakeString(QString::fromLatin1(name).toStdU16String()));
    std::snprintf(name, sizeof name, "*.ext%04d", i);
    big.patterns.push_back(qx::CVarObj::MakeString(QString::fromLatin1(name).toStdU16String()));
    big.flags.push_back(qx::CVarObj::MakeU32(static_cast<uint32_t>(1 + i % 7)));
  }
  const qx::OwnedDict bigRoot = Serialized(big);
  if (!service.setConfForVolume(part->volumeInterfacePath, bigRoot.dict)) {
    std::fprintf(stderr, "vaultd refused the large configuration\n");
    return 1;
  }
  WaitForIdle(service, part->volumeInterfacePath);
  std::vector<double> refreshes, reads;
  for (int i = 0; i < 21; ++i) {
    screen.ForgetConfigurations();
    auto start = Clock::now();
    screen.Refresh();
    WaitForAnswers(app, screen);
    screen.repaint();
    screen.MasksGrid()->viewport()->repaint();
    refreshes.push_back(Ms(Clock::now() - start));
    app.processEvents();
    start = Clock::now();
    qx::ConfSource source;
    qx::OwnedDict root = service.getConfForVolume(part->volumeInterfacePath, &source);
    const qx::VolumeConfArrays parsed = qx::parseVolumeConf(root.dict);
    const qx::VaultInfo info = service.retrieveVaultInfo(part->volumeInterfacePath, part->mountPath);
    reads.push_back(Ms(Clock::now() - start));
    if (parsed.patterns.size() != 1000 || screen.MasksGrid()->GetItemCount() != 1000 ||
        screen.FoldersGrid()->GetItemCount() != 1000 || info.liveFolders > 1000000) {
      std::fprintf(stderr, "the large configuration did not come back whole\n");
      return 1;
    }
  }
  Spread("Refresh", refreshes);
  Spread("reads alone", reads);
  ok &= Report("Refresh median vs reads alone", Median(refreshes), Median(reads), 3.0);
  ok &= Under("Refresh max", Max(refreshes), 100);

  std::printf("== one edit with vaultd frozen (SIGSTOP) and stopped ==\n");
  ::kill(vaultd, SIGSTOP);
  double frozen = TimeEdit(screen, 0);
  auto start = Clock::now();
  app.processEvents();  // the refresh the failed write queued
  double frozenRefresh = Ms(Clock::now() - start);
  std::printf("%-44s %9.3f ms, then its refresh %9.3f ms (no target)\n", "edit stall, vaultd frozen", frozen,
              frozenRefresh);
  ::kill(vaultd, SIGCONT);
  ::kill(vaultd, SIGTERM);
  for (int i = 0; i < 100 && !Ended(vaultd); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  double stopped = TimeEdit(screen, 0);
  start = Clock::now();
  app.processEvents();
  double stoppedRefresh = Ms(Clock::now() - start);
  std::printf("%-44s %9.3f ms, then its refresh %9.3f ms\n", "edit stall, vaultd stopped", stopped, stoppedRefresh);
  ok &= Under("edit stall, vaultd stopped", stopped + stoppedRefresh, 100);
  return ok ? 0 : 3;
}
