// The protection screen for the volume mounted at a mount point, against the
// vaultd at QUARNEX_VAULTD_SOCKET: the partition opened as the protect
// command opens it, the service asked first whether it runs, the screen
// shown with a plain host, and the answers of the service's asynchronous
// requests ("Reset Storage") brought back to the GUI thread.
#pragma once

#include <QString>
#include <memory>
#include <string>

namespace qx {

class CProtectScreen;

class ProtectionPage {
 public:
  // Null, with `error`, when the volume or the service cannot be opened.
  static std::unique_ptr<ProtectionPage> Open(const QString& mountPoint, const QString& section,
                                              std::string* error);
  ~ProtectionPage();

  CProtectScreen* Screen() const;

 private:
  ProtectionPage();
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace qx
