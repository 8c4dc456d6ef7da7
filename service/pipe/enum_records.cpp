#include "service/pipe/enum_records.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "service/store/dead_record_dict.h"
#include "service/store/record_bounds.h"
#include "service/vault/taken_runs.h"

namespace qx::service {
namespace {

constexpr const char* kNoQueryText = "Pellisk can't handle a dead files query (host:%p,hasDb:%d).";

// Each record handed between the vault's queue and the connection's queue
// on its own, and each notification written on its own, costs thread
// wake-ups on both sides of the socket per record, which bounded the walk
// at a few percent of the cursor's speed. So a visit of the vault's queue
// reads a chunk of records and writes their notification bodies (while the
// connection sends the chunk before), and a bounded window of notifications
// waits on the connection, whose writes gather them. The window is refilled
// only as its notifications are written: a slow reader still holds the walk
// back, and the memory a walk holds stays bounded (three chunks and the
// window).
constexpr size_t kChunkRecords = 512;
constexpr size_t kChunkBytes = 256 * 1024;
constexpr size_t kWindowMessages = 64;
constexpr size_t kWindowBytes = 256 * 1024;

// The notification bodies built by one visit of the vault's queue, in cursor
// order, back to back in one buffer, and how the walk ended after them. The
// messages themselves are made on the connection's queue, which frees them
// once written: a chunk of messages made on one thread and freed on another
// made the allocator hand its memory back to the system and fault it in
// again, chunk after chunk. A chunk is read into again once sent.
struct Chunk {
  std::vector<uint8_t> bodies;
  std::vector<size_t> ends;  // where each body ends in `bodies`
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
  // What holds the volume's blocks now: records whose runs it meets are sent
  // marked overwritten. Null when it could not be read (nothing is marked).
  std::unique_ptr<TakenRuns> taken;
  std::string callbackPath;
  bool started = false;
  std::atomic<bool> finished{false};
  int sent = 0;
  // Chunks built and not yet sent, in order: the front is being sent, the
  // next one was read ahead meanwhile.
  std::deque<std::shared_ptr<Chunk>> chunks;
  size_t next = 0;               // the front chunk's next notification
  std::shared_ptr<Chunk> spare;  // a used chunk, read into again for its room
  bool reading = false;          // a chunk is being read
  bool ended = false;            // the last chunk read ends the walk
  size_t inFlight = 0;
  size_t inFlightBytes = 0;
};

// Answers the call once; what the walk holds goes with the last reference
// (a chunk being read finds the walk finished and reads nothing more).
void Finish(const std::shared_ptr<EnumQuery>& query, bool ok, ErrorState* state) {
  if (query->finished.exchange(true)) return;
  reply__requests(*query->connection, std::move(query->call), ok, state);
  query->chunks.clear();
  query->spare.reset();
}

// The body of the query's current record's notification, written straight
// from the record: the list PlaceDeadRecordDict's dictionary would give
// behind "sNsPath". False with the cause when it cannot be built (code 28
// when it does not fit one frame).
bool WriteNotificationBody(EnumQuery& query, ErrorState* state) {
  FlatDictWriter& writer = query.writer;
  writer.clear();
  writer.addString(CallEnvelope::kPathKey, query.callbackPath);
  AddDeadRecordEntries(query.record, writer, query.taken != nullptr && query.taken->Overwrites(query.record));
  return writer.finish(state) && BodyFitsOneFrame(writer.bytes().size(), state);
}

// The notification of a chunk's body; null with code 29 when memory runs out.
std::unique_ptr<MpsMessage> Notification(const Chunk& chunk, size_t index, ErrorState* state) {
  const size_t begin = index ? chunk.ends[index - 1] : 0;
  const size_t length = chunk.ends[index] - begin;
  std::unique_ptr<MpsMessage> message = createMessage__mps(state);
  if (!message) return nullptr;
  message->kind = MessageKind::Notification;
  if (length) {
    uint8_t* body = reserveBody__mps(message.get(), length, state);
    if (!body) return nullptr;
    std::memcpy(body, chunk.bodies.data() + begin, length);
  }
  return message;
}

void ReadChunk(const std::shared_ptr<EnumQuery>& query, std::shared_ptr<Chunk> chunk);

void OnWritten(const std::shared_ptr<EnumQuery>& query, size_t bytes, bool ok);

// Asks for the next chunk while the one before is sent, so that building
// notifications and writing them overlap; at most two chunks wait.
void ReadAhead(const std::shared_ptr<EnumQuery>& query) {
  if (query->reading || query->ended || query->finished || query->chunks.size() >= 2) return;
  query->reading = true;
  query->vault->Post([query, spare = std::move(query->spare)] { ReadChunk(query, spare); });
}

// Fills the window from the chunks in order and answers after the last
// notification was written. Runs on the connection's queue, where the
// notifications' completions also run.
void Fill(const std::shared_ptr<EnumQuery>& query) {
  std::string console;
  while (!query->finished && !query->chunks.empty()) {
    Chunk& chunk = *query->chunks.front();
    while (query->next < chunk.ends.size() && query->inFlight < kWindowMessages &&
           query->inFlightBytes < kWindowBytes) {
      ErrorState state;
      std::unique_ptr<MpsMessage> notification = Notification(chunk, query->next++, &state);
      if (!notification) {
        Finish(query, false, &state);
        break;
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
      // this call, and may finish the walk.
      query->connection->sendMessageOnQueue(std::move(notification));
      if (query->finished) break;
    }
    if (query->finished || query->next < chunk.ends.size()) break;  // the window is full
    if (chunk.last == DeadRecordCursor::Result::kEnd) {
      if (query->inFlight == 0) Finish(query, true, nullptr);
      break;
    }
    if (chunk.last == DeadRecordCursor::Result::kError) {
      // The caller must not take a cut walk for the whole list.
      if (query->inFlight == 0) Finish(query, false, &chunk.state);
      break;
    }
    query->spare = std::move(query->chunks.front());
    query->chunks.pop_front();
    query->next = 0;
    ReadAhead(query);
  }
  // One write for the lines of the window, not one per notification.
  if (!console.empty()) std::fwrite(console.data(), 1, console.size(), stderr);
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
  chunk->bodies.clear();
  chunk->ends.clear();
  chunk->last = DeadRecordCursor::Result::kRecord;
  chunk->state.clear();
  if (!query->vault->EnsureStoreOpen()) {
    chunk->last = DeadRecordCursor::Result::kError;
    setFormatted__cause(&chunk->state, kErrorMisuse, kNoQueryText, static_cast<void*>(query->vault.get()), 0);
  } else {
    // Refused records count towards a visit's records too: a damaged store
    // must not hold the vault's queue for the whole walk.
    size_t refused = 0;
    while (chunk->ends.size() + refused < kChunkRecords && chunk->bodies.size() < kChunkBytes) {
      chunk->last = query->started ? query->cursor->Next(&query->record, &chunk->state)
                                   : query->cursor->First(&query->record, &chunk->state);
      query->started = true;
      if (chunk->last != DeadRecordCursor::Result::kRecord) break;
      // A record the volume cannot hold is damaged: sent, it would have the
      // program read other blocks, or none, as the file.
      std::string why;
      const VaultVolume& volume = query->vault->volume();
      if (!DeadRecordFitsVolume(query->record, volume.units(), volume.layout().unit(), &why)) {
        writeLine__log(query->context.log, LogLevel::Warning,
                       "The dead record of %s/%s in dead.db of %s is damaged (%s) and is not sent.",
                       query->record.folder.c_str(), query->record.name.c_str(), query->vault->id().c_str(),
                       why.c_str());
        ++refused;
        continue;
      }
      ErrorState state;
      if (!WriteNotificationBody(*query, &state)) {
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
      const std::vector<uint8_t>& body = query->writer.bytes();
      chunk->bodies.insert(chunk->bodies.end(), body.begin(), body.end());
      chunk->ends.push_back(chunk->bodies.size());
    }
  }
  query->connection->queue().postTask([query, chunk] {
    query->reading = false;
    if (query->finished) return;
    query->ended = chunk->last != DeadRecordCursor::Result::kRecord;
    query->chunks.push_back(chunk);
    ReadAhead(query);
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
    auto taken = std::make_unique<TakenRuns>();
    ErrorState collecting;
    if (query->vault->CollectTakenRuns(taken.get(), &collecting)) {
      query->taken = std::move(taken);
    } else {
      writeLine__log(query->context.log, LogLevel::Warning,
                     "Which deleted files of %s were overwritten since cannot be told: %s",
                     query->vault->id().c_str(), collecting.text().c_str());
    }
    query->cursor = std::make_unique<DeadRecordCursor>(query->vault->store());
    ReadChunk(query, nullptr);
  });
  return true;
}

}  // namespace qx::service
