#include "service/pipe/enum_records.h"

#include <cstdio>
#include <string>

#include "service/store/dead_record_dict.h"

namespace qx::service {
namespace {

constexpr const char* kNoQueryText = "Pellisk can't handle a dead files query (host:%p,hasDb:%d).";

struct EnumQuery {
  RequestContext context;
  std::shared_ptr<Vault> vault;
  std::unique_ptr<MpsMessage> call;
  std::shared_ptr<MpsConnection> connection;
  std::unique_ptr<DeadRecordCursor> cursor;
  std::string callbackPath;
  bool started = false;
  int sent = 0;
};

void Finish(const std::shared_ptr<EnumQuery>& query, bool ok, ErrorState* state) {
  query->cursor.reset();
  reply__requests(*query->connection, std::move(query->call), ok, state);
}

// The notification of one record; null with the cause when it cannot be
// built (code 28 when it does not fit one frame).
std::unique_ptr<MpsMessage> Notification(const EnumQuery& query, const DeadRecord& record,
                                         ErrorState* state) {
  std::unique_ptr<MpsMessage> message = createMessage__mps(state);
  if (!message) return nullptr;
  ValueDocument* document = createDocument__value(state);
  Value* dict = document ? createDict__value(document, 0, state) : nullptr;
  if (dict == nullptr) {
    if (document) releaseDocument__value(document);
    return nullptr;
  }
  message->adoptDocument(document, dict);
  message->kind = MessageKind::Notification;
  if (!placeString__value(dict, CallEnvelope::kPathKey, query.callbackPath, state) ||
      !PlaceDeadRecordDict(record, dict, state) || !writeBody__mps(message.get(), state))
    return nullptr;
  return message;
}

// One cursor step and its notification; runs on the vault's queue.
void Step(const std::shared_ptr<EnumQuery>& query) {
  for (;;) {
    DeadRecord record;
    ErrorState state;
    if (!query->vault->EnsureStoreOpen()) {
      setFormatted__cause(&state, kErrorMisuse, kNoQueryText, static_cast<void*>(query->vault.get()), 0);
      Finish(query, false, &state);
      return;
    }
    const DeadRecordCursor::Result result =
        query->started ? query->cursor->Next(&record, &state) : query->cursor->First(&record, &state);
    query->started = true;
    if (result == DeadRecordCursor::Result::kEnd) {
      Finish(query, true, nullptr);
      return;
    }
    if (result == DeadRecordCursor::Result::kError) {
      // The caller must not take a cut walk for the whole list.
      Finish(query, false, &state);
      return;
    }
    std::unique_ptr<MpsMessage> notification = Notification(*query, record, &state);
    if (!notification) {
      if (state.code != kErrorMisuse) {
        Finish(query, false, &state);
        return;
      }
      writeLine__log(query->context.log, LogLevel::Warning,
                     "The dead record of %s/%s has too many runs for one message and is not sent.",
                     record.folder.c_str(), record.name.c_str());
      continue;
    }
    notification->completion = [query](bool ok, std::unique_ptr<MpsMessage>, ErrorState*) {
      query->vault->Post([query, ok] {
        if (ok) {
          Step(query);
          return;
        }
        ErrorState cancelled;
        setWinError__cause(&cancelled, 1223);
        Finish(query, false, &cancelled);
      });
    };
    if (query->context.console) std::fprintf(stderr, "beginNotification %d\n", query->sent);
    ++query->sent;
    query->connection->sendMessage(std::move(notification));
    return;
  }
}

}  // namespace

bool EnumRecords(const RequestContext& context, std::unique_ptr<MpsMessage>& call, MpsConnection& connection,
                 ErrorState* failure) {
  std::string_view devicePath;
  if (!retrieveString__value(call->dict, "sDevicePath", &devicePath)) {
    setText__cause(failure, kErrorMisuse, "No file path.");
    return false;
  }
  int32_t mode = 0;
  retrieveInt__value(call->dict, "nMode", &mode);  // no value changes the walk
  Value* visit = nullptr;
  std::string_view callbackPath;
  if (!retrieveDict__value(call->dict, "fnVisit", &visit)) {
    setText__cause(failure, kErrorMisuse, "No visit callback.");
    return false;
  }
  retrieveString__value(visit, CallEnvelope::kPathKey, &callbackPath);
  std::shared_ptr<Vault> vault = context.manager->findVault__vaults(devicePath);
  if (!vault) {
    setFormatted__cause(failure, kErrorMisuse, kNoQueryText, nullptr, 0);
    return false;
  }
  auto query = std::make_shared<EnumQuery>();
  query->context = context;
  query->vault = vault;
  query->callbackPath = std::string(callbackPath);
  query->call = std::move(call);
  query->connection = connection.shared_from_this();
  vault->Post([query] {
    if (!query->vault->StoreWanted() || !query->vault->EnsureStoreOpen()) {
      ErrorState state;
      setFormatted__cause(&state, kErrorMisuse, kNoQueryText, static_cast<void*>(query->vault.get()), 0);
      Finish(query, false, &state);
      return;
    }
    writeLine__log(query->context.log, LogLevel::Info,
                   "Pellisk started processing a dead files query for %s.", query->vault->id().c_str());
    query->cursor = std::make_unique<DeadRecordCursor>(query->vault->store());
    Step(query);
  });
  return true;
}

}  // namespace qx::service
