// The process's protection-service client. Apart from the window's sources,
// and its header first: the service's headers use a name that Qt's keywords
// take.
#include "protection/service.h"
// (the service before Qt)
#include "app/main/main_frame_seams.h"
#include "session/protection_screen_notice.h"

namespace qx {

std::unique_ptr<ServiceClient> MakeProcessServiceClient() { return std::make_unique<CService>(); }

void ConnectServiceNotices(ServiceClient* service) {
  if (auto* client = dynamic_cast<CService*>(service))
    client->SetRecordsErasedNotice(PostProtectionScreenRefresh);
}

}  // namespace qx
