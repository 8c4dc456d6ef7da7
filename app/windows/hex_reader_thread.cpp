/*
 * Reads a source in pieces on a thread of its own and ends that thread without freezing the
 * window. Run and Stop share a Finish record: Run marks it done and wakes the loop in which Stop
 * may be waiting, after which Stop joins.
 */
#include "app/windows/hex_reader_thread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <algorithm>

#include "app/windows/hex_data_source.h"

namespace qx {

// finished_ is declared before thread_, so the record exists when the thread starts.
HexPieceReader::HexPieceReader(std::shared_ptr<HexDataSource> source, uint64_t length, PieceDone done)
    : thread_(&HexPieceReader::Run, std::move(source), length, std::move(done), finished_) {}

HexPieceReader::~HexPieceReader() { Stop(); }

void HexPieceReader::Run(std::stop_token stop, std::shared_ptr<HexDataSource> source, uint64_t length,
                         PieceDone done, std::shared_ptr<Finish> finish) {
  for (uint64_t offset = 0; offset < length && !stop.stop_requested(); offset += kPieceBytes) {
    const uint64_t n = std::min(kPieceBytes, length - offset);
    std::vector<uint8_t> bytes(n);
    if (!source->Read(offset, bytes.data(), bytes.size())) bytes.clear();
    if (stop.stop_requested()) break;
    done(offset, std::move(bytes));
  }
  // The lock closes the gap between Stop's check and its registering the loop: Stop either sees
  // done or is sent quit. It also keeps the loop alive until quit is posted.
  std::lock_guard lock(finish->mutex);
  finish->done = true;
  if (finish->waiter != nullptr)
    QMetaObject::invokeMethod(static_cast<QEventLoop*>(finish->waiter), "quit", Qt::QueuedConnection);
}

void HexPieceReader::Stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  const bool onGuiThread = QCoreApplication::instance() != nullptr &&
                           QThread::currentThread() == QCoreApplication::instance()->thread();
  if (onGuiThread) {
    QEventLoop loop;
    bool wait = false;
    {
      std::lock_guard lock(finished_->mutex);
      wait = !finished_->done;
      if (wait) finished_->waiter = &loop;
    }
    if (wait) {
      loop.exec(QEventLoop::ExcludeUserInputEvents);
      std::lock_guard lock(finished_->mutex);
      finished_->waiter = nullptr;
    }
  }
  thread_.join();
}

}  // namespace qx
