/*
 * Gathers lines in a buffer and writes it out when the next line would push it past PIPE_BUF, or
 * at Finish. The first flush or write error is kept, and later pieces are dropped instead of
 * written.
 */
#include "tools/qxscan/whole_rows.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <utility>

namespace qxscan {

WholeRows::WholeRows(std::function<void(uint64_t rows)> written) : written_(std::move(written)) {}

void WholeRows::Heading(const std::string& line) { Take(line, false); }

void WholeRows::Add(const std::string& row) { Take(row, true); }

void WholeRows::Take(const std::string& line, bool counted) {
  // The 1 is the line break. Where PIPE_BUF is 4096, a piece of 4000 bytes still takes a line of
  // 95 bytes but is written out before one of 96.
  if (!piece_.empty() && piece_.size() + line.size() + 1 > PIPE_BUF) WritePiece();
  piece_ += line;
  piece_ += '\n';
  if (counted) ++rowsInPiece_;
}

bool WholeRows::Finish() {
  WritePiece();
  return error_ == 0;
}

void WholeRows::WritePiece() {
  if (piece_.empty()) return;
  if (error_ != 0) {
    piece_.clear();
    return;
  }
  if (!stdioFlushed_) {
    stdioFlushed_ = true;
    if (std::fflush(stdout) != 0) {
      error_ = errno != 0 ? errno : EIO;
      piece_.clear();
      return;
    }
  }
  size_t done = 0;
  // One write for the piece; a file or a terminal may take less, and the
  // rest follows.
  while (done < piece_.size()) {
    const ssize_t put = write(STDOUT_FILENO, piece_.data() + done, piece_.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      error_ = put < 0 ? errno : EIO;
      break;
    }
    done += size_t(put);
  }
  if (error_ == 0) {
    rowsOut_ += rowsInPiece_;
    if (written_) written_(rowsOut_);
  }
  rowsInPiece_ = 0;
  piece_.clear();
}

}  // namespace qxscan
