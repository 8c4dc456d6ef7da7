// A scripted stand-in for vaultd's socket: it listens on a temporary path,
// speaks the real message layer, and hands every call it receives to the
// test's script, which answers it (or not), sends notifications first, or
// closes the connection.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/agency/agency.h"
#include "common/mps/mps_connection.h"
#include "common/mps/mps_listener.h"
#include "common/mps/mps_message.h"

namespace qx::test {

class FakeVaultServer {
 public:
  // (the call, its namespace/function, the connection). The script takes
  // the call (moves it out) when it answers now or later.
  using Script = std::function<void(std::unique_ptr<MpsMessage>& call, const std::string& function,
                                    MpsConnection& connection)>;

  FakeVaultServer(const std::string& socketPath, Script script);
  ~FakeVaultServer();

  // Closes every accepted connection (calls in flight fail on the client).
  void DisconnectAll();
  // Calls kept by the script for later (never answered unless it does).
  std::vector<std::unique_ptr<MpsMessage>> held;
  std::mutex heldMutex;

 private:
  std::unique_ptr<Agency> agency_;
  Script script_;
  std::mutex connectionsMutex_;
  std::vector<std::shared_ptr<MpsConnection>> connections_;
  std::unique_ptr<MpsListener> listener_;
};

// Answers `call` with success and the keys `fill` adds.
void AnswerOk(std::unique_ptr<MpsMessage>& call, MpsConnection& connection,
              const std::function<void(Value* dict)>& fill = nullptr);
// Answers `call` with "fStatus" 0 and, when `cause` is not null, "sCause".
void AnswerFailure(std::unique_ptr<MpsMessage>& call, MpsConnection& connection, const char* cause);
// Answers `call` with a body that is not a property list.
void AnswerGarbage(std::unique_ptr<MpsMessage>& call, MpsConnection& connection);
// A notification {"sNsPath": path} plus what `fill` adds.
void Notify(MpsConnection& connection, const std::string& path,
            const std::function<void(Value* dict)>& fill = nullptr);
// Sends an enumeration's visitor (the "fnVisit" path of `call`) two records:
// "/docs/a.txt" and "/docs/b.txt", 10 bytes each in one run at unit 5.
void NotifyTwoRecords(const MpsMessage& call, MpsConnection& connection);

}  // namespace qx::test
