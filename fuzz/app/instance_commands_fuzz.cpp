// Hostile command streams for the single-instance socket, fed in pieces as
// a socket delivers them: every command parsed is well formed, the buffer
// never grows past one line's limit, and a refused stream stops there.
#include <QByteArray>
#include <QDir>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/shell/single_instance.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the piece size, as reads of a socket split the stream.
  const size_t piece = 1 + data[0] % 97;
  QByteArray buffer;
  std::vector<qx::InstanceCommand> commands;
  for (size_t at = 1; at < size; at += piece) {
    buffer.append(reinterpret_cast<const char*>(data + at), static_cast<qsizetype>(std::min(piece, size - at)));
    if (!qx::ParseInstanceCommands(buffer, &commands)) {
      if (!buffer.isEmpty()) std::abort();
      break;
    }
    if (buffer.size() > qx::kMaxCommandLine) std::abort();
  }
  for (const qx::InstanceCommand& command : commands)
    if (command.kind == qx::InstanceCommand::Kind::kLoad &&
        (command.path.isEmpty() || !QDir::isAbsolutePath(command.path) || command.path.contains(QChar(0))))
      std::abort();
  return 0;
}
