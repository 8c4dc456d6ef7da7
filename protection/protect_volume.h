// Turning a volume's protection on or off the way the protection screen
// does: the service's configuration of the volume (the default one when it
// has none), "isActive" set or cleared and stored back. A configuration that
// came from the default protects the whole volume ("/"): the default names
// Windows folders that a Linux volume does not have.
#pragma once

#include <string>

#include "protection/service.h"
#include "protection/volume_conf.h"

namespace qx {

// False with `error` when the service does not answer or refuses the
// configuration; `stored` is what was stored.
bool ProtectVolume(CService& service, const std::string& volumePath, bool on, VolumeConfArrays* stored,
                   std::string* error);

}  // namespace qx
