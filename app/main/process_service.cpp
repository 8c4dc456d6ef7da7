// The process's protection-service client. Apart from the window's sources,
// and its header first: the service's headers use a name that Qt's keywords
// take.
#include "protection/service.h"
// (the service before Qt)
#include "app/main/main_frame_seams.h"
#include "session/protection_screen_notice.h"
#include "session/ui_bridge.h"

#include <memory>
#include <mutex>

namespace qx {

std::unique_ptr<ServiceClient> MakeProcessServiceClient() { return std::make_unique<CService>(); }

namespace {

// The window's bridge while the window is there; null once it went. The
// service's notice keeps this, not the window, and asks it under its lock,
// so a notice already running when the window goes posts nothing.
struct NoticeTarget {
  std::mutex mutex;
  UiBridge* bridge = nullptr;
};

class RecordsErasedLink final : public ServiceNoticeLink {
 public:
  RecordsErasedLink(CService& service, UiBridge& bridge) : service_(service), target_(std::make_shared<NoticeTarget>()) {
    target_->bridge = &bridge;
    service_.SetRecordsErasedNotice([target = target_] {
      std::lock_guard lock(target->mutex);
      if (target->bridge) PostProtectionScreenRefresh(*target->bridge);
    });
  }
  ~RecordsErasedLink() override {
    service_.SetRecordsErasedNotice(nullptr);
    std::lock_guard lock(target_->mutex);
    target_->bridge = nullptr;
  }

 private:
  CService& service_;
  std::shared_ptr<NoticeTarget> target_;
};

}  // namespace

std::unique_ptr<ServiceNoticeLink> ConnectServiceNotices(ServiceClient* service, UiBridge& bridge) {
  auto* client = dynamic_cast<CService*>(service);
  if (!client) return nullptr;
  return std::make_unique<RecordsErasedLink>(*client, bridge);
}

}  // namespace qx
