// Writes a listing's rows to the standard output so that none is ever cut,
// however the program ends: the rows go out in pieces of whole rows, each
// piece in one write of at most PIPE_BUF bytes (a row longer than that goes
// alone). A pipe takes such a write whole or not at all, so a program
// ended by a second signal or by the end's watchdog (end_watchdog.h) while
// a reader is slow leaves the rows before it whole and none begun; stdio's
// buffer, flushed at any byte, could not promise that.
//
//   WholeRows rows([](uint64_t out) { ... });  // told after each write
//   rows.Heading("path\tsize");
//   for (...) rows.Add(row);
//   if (!rows.Finish()) ...                    // a write failed: rows.Error()
//
// What stdio holds for the standard output is flushed before the first
// write, so that the rows follow it in order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace qxscan {

class WholeRows {
 public:
  // `written` is told how many rows (headings not counted) are out after
  // each write that took some.
  explicit WholeRows(std::function<void(uint64_t rows)> written = {});
  WholeRows(const WholeRows&) = delete;
  WholeRows& operator=(const WholeRows&) = delete;

  // A line that is no row (a header): written as rows are, not counted.
  void Heading(const std::string& line);
  // One row, without its line break.
  void Add(const std::string& row);
  // Writes what waits; false when a write failed (then and before).
  bool Finish();

  uint64_t RowsOut() const { return rowsOut_; }
  // The errno of the write that failed; 0 while none did.
  int Error() const { return error_; }

 private:
  void Take(const std::string& line, bool counted);
  void WritePiece();

  std::function<void(uint64_t)> written_;
  std::string piece_;
  uint64_t rowsInPiece_ = 0;
  uint64_t rowsOut_ = 0;
  bool stdioFlushed_ = false;
  int error_ = 0;
};

}  // namespace qxscan
