// Writes seed inputs for request_stream_fuzzer into a folder: frame streams
// that call every function the request dispatcher routes, with the arguments
// each reads (the fuzzer's vault is "fuzz"), one stream per function and one
// with every call in turn.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/mps/message_frame.h"
#include "common/mps/mps_message.h"
#include "service/pipe/requests.h"

using namespace qx;

namespace {

using Arguments = std::function<bool(Value* dict, ErrorState* state)>;

// One row of the table in main: name becomes the seed's file name, path and function address the
// call, and arguments fills its dictionary. A false return from arguments stops the whole run.
struct Seed {
  const char* name;
  const char* path;
  const char* function;
  Arguments arguments;
};

// Serves both as a complete argument writer and as the first step of the longer ones. The text
// must stay the name of the fuzzer's vault.
bool OnVault(Value* dict, ErrorState* state) { return placeString__value(dict, "sDevicePath", "fuzz", state); }

// A call's frame: the header, then the written body.
bool AppendCall(const Seed& seed, uint8_t slot, std::vector<uint8_t>* out) {
  ErrorState state;
  std::unique_ptr<MpsMessage> call = createCall__mps(seed.path, seed.function, &state);
  // The order matters: the arguments must be in the dictionary before writeBody__mps turns it into
  // bytes, and body.length is read only after that succeeds.
  if (!call || !seed.arguments(call->dict, &state) || !writeBody__mps(call.get(), &state)) return false;
  MessageFrame frame;
  frame.kind = static_cast<uint8_t>(MessageKind::Call);
  frame.slot = slot;
  // The header carries the body's length in 16 bits, so a body must stay below 65536 bytes for the
  // frame to describe it correctly.
  frame.bodyLength = static_cast<uint16_t>(call->body.length);
  uint8_t header[kFrameHeaderSize];
  encodeFrameHeader(frame, header);
  // Appending rather than replacing lets the same function build a single-call seed and the long
  // stream, with frames back to back.
  out->insert(out->end(), header, header + kFrameHeaderSize);
  out->insert(out->end(), call->body.data, call->body.data + call->body.length);
  return true;
}

// A file that could not be opened leaves the stream failed, so the write does nothing and the
// result is false.
bool Write(const std::string& file, const std::vector<uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_request_seeds <folder>\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::error_code made;
  std::filesystem::create_directories(dir, made);
  if (made) {
    std::fprintf(stderr, "make_request_seeds: cannot make %s: %s\n", dir.c_str(), made.message().c_str());
    return 1;
  }
  using service::kNsConf;
  using service::kNsHandle;
  using service::kNsVault;
  // The order of the rows is the order of the calls in every-call, so there removeVault runs ahead
  // of the calls on the vault's configuration.
  const std::vector<Seed> seeds = {
      {"retrieve-info", kNsVault, "retrieveInfo", OnVault},
      {"enum-records", kNsVault, "enumRecords",
       [](Value* dict, ErrorState* state) {
         Value* visit = nullptr;
         // The nested dictionary is placed in its parent first and filled afterwards. A null
         // result ends the chain before visit is used.
         return OnVault(dict, state) && placeInt__value(dict, "nMode", 1, state) &&
                (visit = placeDict__value(dict, "fnVisit", state)) != nullptr &&
                placeString__value(visit, CallEnvelope::kPathKey, "records/visit", state);
       }},
      {"erase-outdated", kNsVault, "eraseOutdated",
       [](Value* dict, ErrorState* state) {
         Value* data = nullptr;
         return OnVault(dict, state) && (data = placeDict__value(dict, "oMdata", state)) != nullptr &&
                placeInt64__value(data, "dtSentinel", 1700000000, state);
       }},
      {"remove-vault", kNsVault, "removeVault", OnVault},
      {"retrieve-vault-conf", kNsConf, "retrieveVaultConf", OnVault},
      {"place-vault-conf", kNsConf, "placeVaultConf",
       [](Value* dict, ErrorState* state) {
         Value *conf = nullptr, *folders = nullptr, *patterns = nullptr, *flags = nullptr;
         // The count after an array's key or an element's text is that string's length, 7 for
         // "folders" and 13 for "patternsFlags", so changing a string means changing its count.
         // The pattern and its flag both sit at index 0, which pairs them.
         return OnVault(dict, state) && (conf = placeDict__value(dict, "mdata", state)) != nullptr &&
                placeBool__value(conf, "isActive", true, state) &&
                (folders = placeArray__value(conf, "folders", 7, state)) != nullptr &&
                placeStringAt__value(folders, 0, "/docs", 5, state) &&
                (patterns = placeArray__value(conf, "patterns", 8, state)) != nullptr &&
                placeStringAt__value(patterns, 0, "*.tmp", 5, state) &&
                (flags = placeArray__value(conf, "patternsFlags", 13, state)) != nullptr &&
                placeIntAt__value(flags, 0, 1, state);
       }},
      {"retrieve-global-conf", kNsConf, "retrieveGlobalConf", [](Value*, ErrorState*) { return true; }},
      {"place-global-conf", kNsConf, "placeGlobalConf",
       [](Value* dict, ErrorState* state) { return placeBool__value(dict, "isActive", true, state) != nullptr; }},
      {"open-file", kNsHandle, "open",
       [](Value* dict, ErrorState* state) {
         // This call names a file and a process instead of a vault, so it does not go through
         // OnVault.
         return placeString__value(dict, "sPath", "/etc/hostname", state) &&
                placeInt__value(dict, "nProcessId", 1, state);
       }},
  };
  std::vector<uint8_t> all;
  uint8_t slot = 0;
  for (const Seed& seed : seeds) {
    std::vector<uint8_t> one;
    // Each call is encoded twice, since the slot is part of the header: always 0 in its own file,
    // but counting up in the long stream. The third row, erase-outdated, has slot 0 alone and slot
    // 2 in every-call.
    if (!AppendCall(seed, 0, &one) || !AppendCall(seed, slot++, &all) || !Write(dir + "/" + seed.name, one)) {
      std::fprintf(stderr, "make_request_seeds: the %s seed could not be written in %s\n", seed.name, dir.c_str());
      return 1;
    }
  }
  // Reached only when every single seed was written, so this file never holds a partial list of
  // calls.
  if (!Write(dir + "/every-call", all)) return 1;
  return 0;
}
