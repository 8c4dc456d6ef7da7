// vaultd_open_probe SOCKET PATH...: asks the service at SOCKET to open each
// PATH ("os/handle") and prints one line per path:
//   PATH<TAB>ok<TAB>regular|block<TAB>MAJOR:MINOR (block) or the size (regular)
//   PATH<TAB>refused<TAB>the answer's cause
//   PATH<TAB>unanswered
// The file-opening test runs it as another user (runuser), so what it is
// given is what that user gets over the real socket.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>

#include "common/agency/agency.h"
#include "common/mps/mps_client.h"
#include "service/pipe/requests.h"

namespace {

std::string Ask(qx::MpsClient& client, const std::string& path) {
  qx::ErrorState state;
  std::unique_ptr<qx::MpsMessage> call = qx::createCall__mps(qx::service::kNsHandle, "OpenFile", &state);
  qx::placeString__value(call->dict, "sPath", path, &state);
  qx::placeInt__value(call->dict, "nProcessId", static_cast<int32_t>(::getpid()), &state);
  auto promise = std::make_shared<std::promise<std::string>>();
  call->completion = [promise](bool ok, std::unique_ptr<qx::MpsMessage> message, qx::ErrorState* failure) {
    qx::ErrorState parse;
    if (!ok || !message || !message->answer || !qx::parseBody__mps(message->answer.get(), &parse)) {
      promise->set_value(std::string("unanswered\t") + (failure ? failure->text() : std::string()));
      return;
    }
    int32_t status = 0;
    qx::retrieveInt__value(message->answer->dict, "fStatus", &status);
    if (status == 0) {
      std::string_view cause;
      qx::retrieveString__value(message->answer->dict, "sCause", &cause);
      promise->set_value("refused\t" + std::string(cause));
      return;
    }
    if (message->answer->receivedFds.size() != 1) {
      promise->set_value("ok\twithout a descriptor");
      return;
    }
    struct stat st;
    if (::fstat(message->answer->receivedFds[0].get(), &st) != 0) {
      promise->set_value("ok\tunknown");
    } else if (S_ISBLK(st.st_mode)) {
      promise->set_value("ok\tblock\t" + std::to_string(major(st.st_rdev)) + ":" +
                         std::to_string(minor(st.st_rdev)));
    } else {
      promise->set_value("ok\tregular\t" + std::to_string(st.st_size));
    }
  };
  client.postCall(std::move(call));
  auto future = promise->get_future();
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return "unanswered\ttime-out";
  return future.get();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: vaultd_open_probe SOCKET PATH...\n");
    return 2;
  }
  auto agency = qx::Agency::create();
  if (!agency->startThreads(qx::Agency::kStartWorkerPool | qx::Agency::kStartTimerThread)) return 2;
  {
    qx::MpsClient client(*agency, argv[1]);
    for (int i = 2; i < argc; ++i) std::printf("%s\t%s\n", argv[i], Ask(client, argv[i]).c_str());
  }
  agency->stopThreads();
  return 0;
}
