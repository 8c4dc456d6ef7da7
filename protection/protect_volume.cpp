/*
 * Does one read, change and write of a volume's configuration through the service and stops at the
 * first step that fails.
 */
#include "protection/protect_volume.h"

namespace qx {

bool ProtectVolume(CService& service, const std::string& volumePath, bool on, VolumeConfArrays* stored,
                   std::string* error) {
  // isConnected also turns the service's global switch on.
  if (!service.isConnected()) {
    *error = "the protection service does not answer";
    return false;
  }
  ConfSource source = ConfSource::kNone;
  OwnedDict conf = service.getConfForVolume(volumePath, &source);
  // Empty without a client, or when not even the default configuration could be built.
  if (!conf) {
    *error = "no configuration for " + volumePath;
    return false;
  }
  VolumeConfArrays arrays = parseVolumeConf(conf.dict);
  arrays.isActive = on ? 1 : 0;
  if (source == ConfSource::kDefault) arrays.folders = {CVarObj::MakeString(u"/")};
  ErrorState state;
  // The patterns and flags go back as they were parsed.
  if (!serializeVolumeConf(conf.dict, arrays.isActive, arrays.folders, arrays.patterns, arrays.flags,
                           &state)) {
    *error = state.text();
    return false;
  }
  if (!service.setConfForVolume(volumePath, conf.dict)) {
    *error = "the service refused the configuration of " + volumePath + " (see the log above)";
    return false;
  }
  *stored = std::move(arrays);
  // `stored` is filled only on this path, so it says nothing after false.
  return true;
}

}  // namespace qx
