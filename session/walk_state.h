// Process-wide state of the file-system walks (one scan at a time): the stop
// request that every walk and the free-space map poll, whether a walk through
// The Sleuth Kit is running, and the file system it walks.
//
// It lives beside the main window's state because the session rules set the
// stop request and wait for the walk (MainFrameState::EndSession), and the
// walks of storage only poll it.
//
// Thread-safety: atomics; the user-interface thread writes the stop request,
// the scan worker reads it.
#pragma once

#include <atomic>
#include <cstdint>

namespace qx {

class CAbstractFileSystem;
class MainFrameState;

// Set to stop the walks and the free-space map; cleared by every scan worker
// as it starts.
std::atomic<uint8_t>& WalkStopRequested();
// 1 while a walk through The Sleuth Kit runs.
std::atomic<uint8_t>& WalkRunning();
// The file system of the last walk through The Sleuth Kit.
std::atomic<CAbstractFileSystem*>& CurrentWalkFileSystem();

// Stops a running quick scan and waits until it has stopped (with the wait of
// `frame`, the window that asks, which keeps its user interface alive; null:
// a plain wait); when no walk runs it only sets the stop request.
void StopQuickScan(MainFrameState* frame);

}  // namespace qx
