#include "service/pipe/enum_records.h"

#include <atomic>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "service/store/dead_record_dict.h"

namespace qx::service {
namespace {

constexpr const char* kNoQueryText = "Pellisk can't handle a dead files query (host:%p,hasDb:%d).";

// Each record handed between the vault's queue and the connection's queue
// on its own, and each notification written on its own, costs thread
// wake-ups on both sides of the socket per record, which bounded the walk
// at a few percent of the cursor's speed. So the cursor reads a chunk of
// records per visit of the vault's queue, and a bounded window of
// notifications waits on the connection, whose writes gather them. The
// window is refilled only as its notifications are written: a slow reader
// still holds the walk back, and the memory a walk holds stays bounded (two
// chunks and the window).
constexpr size_t kChunkRecords = 512;
constexpr size_t kChunkBytes = 256 * 1024;
constexpr size_t kWindowMessages = 64;
constexpr size_t kWindowBytes = 256 * 1024;

// Records read by one visit of the vault's queue, and how the cursor ended.
struct Chunk {
  std::vector<DeadRecord> records;
  DeadRecordCursor::Result last = DeadRecordCursor::Result::kRecord;
  ErrorState state;
};

// Touched on the connection's queue, except `cursor`, `started` (the
// vault's queue) and `finished`.
struct EnumQuery {
  RequestContext context;
  std::shared_ptr<Vault> vault;
  std::unique_ptr<MpsMessage> call;
  std::shared_ptr<MpsConnection> connection;
  std::unique_ptr<DeadRecordCursor> cursor;
  std::string callbackPath;
  bool started = false;
  std::atomic<bool> finished{false};
  int sent = 0;
  std::shared_ptr<Chunk> chunk;
  size_t next = 0;
  bool reading = false;  // a chunk is being read
  size_t inFlight = 0;
  size_t inFlightBytes = 0;
  FlatDictWriter writer;  // kept from notification to notification
};

// Answers the call once; what the walk holds goes with the last reference
// (a chunk being read finds the walk finished and reads nothing more).
void Finish(const std::shared_ptr<EnumQuery>& query, bool ok, ErrorState* state) {
  if (query->finished.exchange(true)) return;
  reply__requests(*query->connection, std::move(query->call), ok, state);
  query->chunk.reset();
}

size_t ApproximateSize(const DeadRecord& record) {
  return record.folder.size() + record.name.size() + record.runs.size() * sizeof(Run) + sizeof(DeadRecord);
}

// The notification of one record, written straight from the record; null
// with the cause when it cannot be built (code 28 when it does not fit one
// frame). Its body is the list PlaceDeadRecordDict's dictionary would give
// behind "sNsPath".
std::unique_ptr<MpsMessage> Notification(EnumQuery& query, const DeadRecord& record, ErrorState* state) {
  FlatDictWriter& writer = query.writer;
  writer.clear();
  writer.addString(CallEnvelope::kPathKey, query.callbackPath);
  AddDeadRecordEntries(record, writer);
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

void ReadChunk(const std::shared_ptr<EnumQuery>& query);

void OnWritten(const std::shared_ptr<EnumQuery>& query, size_t bytes, bool ok);

// Fills the window from the chunk, asks for the next chunk once this one is
// used up, and answers after the last notification was written. Runs on the
// connection's queue, where the notifications' completions also run.
void Fill(const std::shared_ptr<EnumQuery>& query) {
  std::string console;
  while (!query->finished && query->chunk && query->next < query->chunk->records.size() &&
         query->inFlight < kWindowMessages && query->inFlightBytes < kWindowBytes) {
    const DeadRecord& record = query->chunk->records[query->next++];
    ErrorState state;
    std::unique_ptr<MpsMessage> notification = Notification(*query, record, &state);
    if (!notification) {
      if (state.code != kErrorMisuse) {
        Finish(query, false, &state);
        break;
      }
      writeLine__log(query->context.log, LogLevel::Warning,
                     "The dead record of %s/%s has too many runs for one message and is not sent.",
                     record.folder.c_str(), record.name.c_str());
      continue;
    }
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
  if (query->finished || !query->chunk || query->next < query->chunk->records.size()) return;
  switch (query->chunk->last) {
    case DeadRecordCursor::Result::kRecord:
      // Read ahead while the window drains.
      if (!query->reading) {
        query->reading = true;
        query->vault->Post([query] { ReadChunk(query); });
      }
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

// Reads the next chunk of records; runs on the vault's queue (the store is
// used by one thread at a time), then hands the chunk to the connection.
void ReadChunk(const std::shared_ptr<EnumQuery>& query) {
  if (query->finished) return;
  auto chunk = std::make_shared<Chunk>();
  if (!query->vault->EnsureStoreOpen()) {
    chunk->last = DeadRecordCursor::Result::kError;
    setFormatted__cause(&chunk->state, kErrorMisuse, kNoQueryText, static_cast<void*>(query->vault.get()), 0);
  } else {
    size_t bytes = 0;
    while (chunk->records.size() < kChunkRecords && bytes < kChunkBytes) {
      DeadRecord record;
      chunk->last = query->started ? query->cursor->Next(&record, &chunk->state)
                                   : query->cursor->First(&record, &chunk->state);
      query->started = true;
      if (chunk->last != DeadRecordCursor::Result::kRecord) break;
      bytes += ApproximateSize(record);
      chunk->records.push_back(std::move(record));
    }
  }
  query->connection->queue().postTask([query, chunk] {
    query->chunk = chunk;
    query->next = 0;
    query->reading = false;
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
    ReadChunk(query);
  });
  return true;
}

}  // namespace qx::service
