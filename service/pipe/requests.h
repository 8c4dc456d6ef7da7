// The request dispatcher of the service socket: every call a handler peer
// receives is routed here by "sNsPath" and "sNsFunc" (compared by length and
// bytes, case-sensitive) to one of nine functions.
//
// Protocol (what QX's service client sends; frames and answers are
// common/mps): a call is a dictionary {"sNsPath", "sNsFunc", arguments}. The
// answer is that same dictionary with the answer keys added and "fStatus"
// (4-byte integer, 1 success, 0 failure) plus "sCause" (text, at most 255
// bytes) on failure; "retrieveGlobalConf" answers a dictionary of its own.
//
//   conf/control  placeVaultConf      "sDevicePath", "mdata" (VolumeConf)  -> nothing
//   conf/control  retrieveVaultConf   "sDevicePath"           -> "mdata" when the volume has one
//   conf/control  placeGlobalConf     "isActive" (boolean)    -> nothing
//   conf/control  retrieveGlobalConf  -                       -> {"isActive"} only
//   vault/control retrieveInfo        "sDevicePath"           -> "oMdata" {"fIsOpened", and when open
//                 "nLiveFilesCount", "nLiveFolderCount", "nDeadFilesCount" (4-byte), "fIsAnalyzing",
//                 "dtModificationTime" (8-byte, Unix seconds of "live.db"), then "fIsActive", then
//                 "fIsFailing" (the store does not take writes) and, when it is true, "sFailure" (what
//                 failed first, and why), "dtFailingSince" (8-byte Unix seconds), "nFailedWrites"}
//   vault/control enumRecords         "sDevicePath", "nMode", "fnVisit" {"sNsPath": callback}
//                 -> one notification per dead record ({"sNsPath": callback, "sFolder", "sFile",
//                 "nSize", "dtModf", "rgOffsets", "rgExtents"}), each sent after the previous one
//                 was written, then the answer
//   vault/control eraseOutdated       "sDevicePath", "oMdata" {"dtSentinel": 8-byte Unix seconds}
//   vault/control removeVault         "sDevicePath"
//   os/handle     (any function)      "sPath", "nProcessId" (read, unused) -> "nHandle" (8-byte) = 0:
//                 the opened descriptor travels as SCM_RIGHTS with the answer frame, and
//                 "nHandle" is its index among the frame's descriptors; what a peer other
//                 than root may have opened is in service/pipe/file_opening.h
//
// "sDevicePath" is the volume's id exactly as the device watcher reports it.
// Every function that touches a vault runs on that vault's serial queue and
// answers from there; the request holds the vault (shared_ptr) until then.
#pragma once

#include <memory>

#include "common/error/error_state.h"
#include "common/mps/mps_connection.h"
#include "common/mps/mps_message.h"
#include "service/pipe/file_opening.h"
#include "service/vault/vault_manager.h"

namespace qx::service {

inline constexpr const char* kNsConf = "conf/control";
inline constexpr const char* kNsVault = "vault/control";
inline constexpr const char* kNsHandle = "os/handle";

struct RequestContext {
  VaultManager* manager = nullptr;
  LogSink* log = nullptr;
  bool console = false;
  // Who sent the calls (each connection's own copy): "os/handle" opens
  // only what this peer may have.
  PeerCredentials peer;
};

// Takes the call (moves it out of `call`) and answers it through the
// connection, now or later: true. False, with the cause in `failure` and the
// call left in place, when it cannot be routed (the peer answers it with
// that failure).
bool dispatchCall__requests(const RequestContext& context, std::unique_ptr<MpsMessage>& call,
                            MpsConnection& connection, ErrorState* failure);

// Answers a call taken by a function: with ok its dictionary becomes the
// answer, else a failure answer with `state`'s cause.
void reply__requests(MpsConnection& connection, std::unique_ptr<MpsMessage> call, bool ok, ErrorState* state);

}  // namespace qx::service
