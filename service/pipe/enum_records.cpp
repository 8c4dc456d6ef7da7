#include "service/pipe/enum_records.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "service/store/dead_record_dict.h"

namespace qx::service {
namespace {

constexpr const char* kNoQueryText = "Pellisk can't handle a dead files query (host:%p,hasDb:%d).";

// Each record handed between the vault's queue and the connection's queue
// on its own, and each notification written on its own, costs thread
// wake-ups on both sides of the socket per record, which bounded the walk
// at a few percent of the cursor's speed. So a visit of the vault's queue
// reads a chunk of records and builds their notifications (while the
// connection sends the chunk before), and a bounded window of notifications
// waits on the connection, whose writes gather them. The window is refilled
// only as its notifications are written: a slow reader still holds the walk
// back, and the memory a walk holds stays bounded (two chunks and the
// window).
constexpr size_t kChunkRecords = 512;
constexpr size_t kChunkBytes = 256 * 1024;
constexpr size_t kWindowMessages = 64;
constexpr size_t kWindowBytes = 256 * 1024;

// The notifications built by one visit of the vault's queue, in cursor
// order, and how the walk ended after them.
struct Chunk {
  std::vector<std::unique_ptr<MpsMessage>> notifications;
  DeadRecordCursor::Result last = DeadRecordCursor::Result::kRecord;
  ErrorState state;
};

// `cursor`, `record`, `writer` and `started` belong to the vault's queue,
// `finished` to both; the rest to the connection's queue.
struct EnumQuery {
  RequestContext context;
  std::shared_ptr<Vault> vault;
  std::unique_ptr<MpsMessage> call;
  std::shared_ptr<MpsConnection> connection;
  std::unique_ptr<DeadRecordCursor> cursor;
  DeadRecord record;      // read into again and again, so its texts keep their room
  FlatDictWriter writer;  // likewise
  std::string callbackPath;
  bool started = false;
  std::atomic<bool> finished{false};
  int sent = 0;
  std::shared_ptr<Chunk> chunk;
  size_t next = 0;
  size_t inFlight = 0;
  size_t inFlightBytes = 0;
};

// Answers the call once; what the walk holds goes with the last reference
// (a chunk being read finds the walk finished and reads nothing more).
void Finish(const std::shared_ptr<EnumQuery>& query, bool ok, ErrorState* state) {
  if (query->finished.exchange(true)) return;
  reply__requests(*query->connection, std::move(query->call), ok, state);
  query->chunk.reset();
}

// The notification of the query's current record, written straight from the
// record; null with the cause when it cannot be built (code 28 when it does
// not fit one frame). Its body is the list PlaceDeadRecordDict's dictionary
// would give behind "sNsPath".
std::unique_ptr<MpsMessage> Notification(EnumQuery& query, ErrorState* state) {
  FlatDictWriter& writer = query.writer;
  writer.clear();
  writer.addString(CallEnvelope::kPathKey, query.callbackPath);
  AddDeadRecordEntries(query.record, writer);
  if (!writer.finish(state)) return nullptr;
  std::unique_ptr<MpsMessage> message = createMessage__mps(state);
  if (!message) return nullptr;
  message->kind = MessageKind::Notification;
  const std::vector<uint8_t>& bytes = writer.bytes();
  uint8_t* body = reserveBody__mps(message.get(), bytes.size(), state);
  if (!body) return nullptr;
  std::memcpy(body, bytes.data(), bytes.size());
  return message;
}

void ReadChunk(const std::shared_ptr<EnumQuery>& query, std::shared_ptr<Chunk> chunk);

void OnWritten(const std::shared_ptr<EnumQuery>& query, size_t bytes, bool ok);

// Fills the window from the chunk, asks for the next chunk once this one is
// used up, and answers after the last notification was written. Runs on the
// connection's queue, where the notifications' completions also run.
void Fill(const std::shared_ptr<EnumQuery>& query) {
  std::string console;
  while (!query->finished && query->chunk && query->next < query->chunk->notifications.size() &&
         query->inFlight < kWindowMessages && query->inFlightBytes < kWindowBytes) {
    std::unique_ptr<MpsMessage> notification = std::move(query->chunk->notifications[query->next++]);
    const size_t bytes = notification->body.length;
    notification->completion = [query, bytes](bool ok, std::unique_ptr<MpsMessage>, ErrorState*) {
      OnWritten(query, bytes, ok);
    };
    if (query->context.console) console += "beginNotification " + std::to_string(query->sent) + "\n";
    ++query->sent;
    ++query->inFlight;
    query->inFlightBytes += bytes;
    // On a closed connection the completion runs (with failure) inside
    // this call.
    query->connection->sendMessageOnQueue(std::move(notification));
  }
  // One write for the lines of the window, not one per notification.
  if (!console.empty()) std::fwrite(console.data(), 1, console.size(), stderr);
  if (query->finished || !query->chunk || query->next < query->chunk->notifications.size()) return;
  switch (query->chunk->last) {
    case DeadRecordCursor::Result::kRecord:
      // Read ahead while the window drains; the used chunk keeps its room.
      query->vault->Post([query, used = std::move(query->chunk)] { ReadChunk(query, used); });
      return;
    case DeadRecordCursor::Result::kEnd:
      if (query->inFlight == 0) Finish(query, true, nullptr);
      return;
    case DeadRecordCursor::Result::kError:
      // The caller must not take a cut walk for the whole list.
      if (query->inFlight == 0) Finish(query, false, &query->chunk->state);
      return;
  }
}

void OnWritten(const std::shared_ptr<EnumQuery>& query, size_t bytes, bool ok) {
  --query->inFlight;
  query->inFlightBytes -= bytes;
  if (!ok) {
    ErrorState cancelled;
    setWinError__cause(&cancelled, 1223);
    Finish(query, false, &cancelled);
    return;
  }
  // Refilled by halves: a notification per completion would make every
  // write, and every console line, a single one again.
  if (query->inFlight <= kWindowMessages / 2 && query->inFlightBytes <= kWindowBytes / 2) Fill(query);
}

// Reads the next records and builds their notifications; runs on the
// vault's queue (the store is used by one thread at a time), then hands the
// chunk to the connection. A record too large for one frame is skipped with
// a warning; any other failure to build ends the walk there, with failure.
void ReadChunk(const std::shared_ptr<EnumQuery>& query, std::shared_ptr<Chunk> chunk) {
  if (query->finished) return;
  if (!chunk) chunk = std::make_shared<Chunk>();
  chunk->notifications.clear();
  chunk->last = DeadRecordCursor::Result::kRecord;
  chunk->state.clear();
  if (!query->vault->EnsureStoreOpen()) {
    chunk->last = DeadRecordCursor::Result::kError;
    setFormatted__cause(&chunk->state, kErrorMisuse, kNoQueryText, static_cast<void*>(query->vault.get()), 0);
  } else {
    size_t bytes = 0;
    while (chunk->notifications.size() < kChunkRecords && bytes < kChunkBytes) {
      chunk->last = query->started ? query->cursor->Next(&query->record, &chunk->state)
                                   : query->cursor->First(&query->record, &chunk->state);
      query->started = true;
      if (chunk->last != DeadRecordCursor::Result::kRecord) break;
      ErrorState state;
      std::unique_ptr<MpsMessage> notification = Notification(*query, &state);
      if (!notification) {
        if (state.code != kErrorMisuse) {
          chunk->last = DeadRecordCursor::Result::kError;
          moveState__cause(&chunk->state, &state);
          break;
        }
        writeLine__log(query->context.log, LogLevel::Warning,
                       "The dead record of %s/%s has too many runs for one message and is not sent.",
                       query->record.folder.c_str(), query->record.name.c_str());
        continue;
      }
      bytes += notification->body.length + sizeof(MpsMessage);
      chunk->notifications.push_back(std::move(notification));
    }
  }
  query->connection->queue().postTask([query, chunk] {
    query->chunk = chunk;
    query->next = 0;
    Fill(query);
  });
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
    ReadChunk(query, nullptr);
  });
  return true;
}

}  // namespace qx::service
