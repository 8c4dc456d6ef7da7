/*
 * Listens on a local socket and passes each call whose body parses to a test's script. The
 * agency's threads drive the listener and its connections, so the script runs outside the test's
 * own thread, and separate mutexes guard the held calls and the connection list. A script answers
 * by moving the message out; one it leaves in place is stored in `held`. The answer helpers turn
 * the received message itself into the reply, while Notify builds a new one.
 */
#include "tests/protection/fake_vault_server.h"

#include <unistd.h>

namespace qx::test {

FakeVaultServer::FakeVaultServer(const std::string& socketPath, Script script) : script_(std::move(script)) {
  agency_ = Agency::create();
  agency_->startThreads(Agency::kStartWorkerPool | Agency::kStartTimerThread);
  ErrorState state;
  listener_ = MpsListener::create(
      socketPath,
      [this](UniqueFd socket, const ucred&) {
        auto connection = MpsConnection::create(
            *agency_, std::move(socket),
            [this](std::unique_ptr<MpsMessage>& message, MpsConnection& connection, ErrorState*) {
              ErrorState parse;
              // A body that does not parse is refused here and never reaches the script.
              if (!parseBody__mps(message.get(), &parse)) return false;
              std::string_view function;
              retrieveString__value(message->dict, CallEnvelope::kFunctionKey, &function);
              // The name is passed as a copy, so it stays valid when the script moves out the
              // message it was read from.
              script_(message, std::string(function), connection);
              if (message) {  // not taken: kept unanswered
                std::lock_guard lock(heldMutex);
                held.push_back(std::move(message));
              }
              return true;
            },
            nullptr);
        connection->start();
        std::lock_guard lock(connectionsMutex_);
        connections_.push_back(std::move(connection));
      },
      &state, 0600, nullptr);
}

// The listener goes first, so that no new connection arrives after DisconnectAll has emptied the
// list. The threads stop last, once the connections have been told to close.
FakeVaultServer::~FakeVaultServer() {
  listener_.reset();
  DisconnectAll();
  {
    std::lock_guard lock(heldMutex);
    held.clear();
  }
  agency_->stopThreads();
}

void FakeVaultServer::DisconnectAll() {
  std::vector<std::shared_ptr<MpsConnection>> connections;
  {
    std::lock_guard lock(connectionsMutex_);
    // Swapping under the lock and disconnecting outside it keeps the mutex free while connections
    // close. A second call finds an empty list and does nothing.
    connections.swap(connections_);
  }
  for (auto& connection : connections) connection->disconnect();
}

void AnswerOk(std::unique_ptr<MpsMessage>& call, MpsConnection& connection,
              const std::function<void(Value* dict)>& fill) {
  if (fill) fill(call->dict);
  ErrorState state;
  prepareAnswer__mps(call.get(), &state);
  connection.reply(std::move(call), true, nullptr);
}

// The keys are added after prepareAnswer__mps, so writeBody__mps must follow to put them into the
// body.
void AnswerFailure(std::unique_ptr<MpsMessage>& call, MpsConnection& connection, const char* cause) {
  ErrorState state;
  prepareAnswer__mps(call.get(), &state);
  placeInt__value(call->dict, "fStatus", 0, &state);
  if (cause) placeString__value(call->dict, "sCause", cause, &state);
  writeBody__mps(call.get(), &state);
  connection.reply(std::move(call), true, nullptr);
}

void AnswerGarbage(std::unique_ptr<MpsMessage>& call, MpsConnection& connection) {
  ErrorState state;
  prepareAnswer__mps(call.get(), &state);
  static const char kGarbage[] = "not a property list at all";
  // The bytes go straight into the body and bypass the dictionary. sizeof counts the closing NUL
  // too, so 27 bytes are sent.
  uint8_t* body = reserveBody__mps(call.get(), sizeof kGarbage, &state);
  std::copy(kGarbage, kGarbage + sizeof kGarbage, body);
  connection.reply(std::move(call), true, nullptr);
}

void Notify(MpsConnection& connection, const std::string& path,
            const std::function<void(Value* dict)>& fill) {
  ErrorState state;
  std::unique_ptr<MpsMessage> message = createCall__mps(path, "record", &state);
  // The message starts out as a call to "record" and becomes a notification before it is written
  // and sent.
  message->kind = MessageKind::Notification;
  if (fill) fill(message->dict);
  writeBody__mps(message.get(), &state);
  connection.sendMessage(std::move(message));
}

// Only reads `call`, so the script can still answer it afterwards.
void NotifyTwoRecords(const MpsMessage& call, MpsConnection& connection) {
  Value* visit = nullptr;
  std::string_view path;
  retrieveDict__value(call.dict, "fnVisit", &visit);
  retrieveString__value(visit, "sNsPath", &path);
  for (const char* name : {"a.txt", "b.txt"})
    Notify(connection, std::string(path), [name](Value* dict) {
      placeString__value(dict, "sFolder", "/docs", nullptr);
      placeString__value(dict, "sFile", name, nullptr);
      placeInt64__value(dict, "nSize", 10, nullptr);
      placeInt64At__value(placeArray__value(dict, "rgOffsets", 9, nullptr), 0, 5, nullptr);
      placeInt64At__value(placeArray__value(dict, "rgExtents", 9, nullptr), 0, 1, nullptr);
    });
}

}  // namespace qx::test
