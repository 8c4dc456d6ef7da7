/*
 * Brings the service's work up around one dispatcher and takes it down again within time bounds.
 * The context's dispatcher pointer doubles as the "started" mark: a second start and a stop
 * without a start both return at once. The parts receive references into the context, so it has to
 * outlive their work. Only the dispatcher and the vault manager can make a start fail.
 */
#include "service/program/service_lifecycle.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <future>
#include <thread>

namespace qx::service {
namespace {

using Clock = std::chrono::steady_clock;

// Needs a dispatcher already stored in the context. Console mode is read off the notification
// stream, which therefore has to be set before the start.
ServicePartsEnvironment PartsEnvironment(ServiceContext& context) {
  return ServicePartsEnvironment{*context.dispatcher, *context.globalSwitch, context.log,
                                 context.parts.vaultManager.get(), context.notificationStream != nullptr};
}

void StartDeviceWatcher(ServiceContext& context) {
  ErrorState state;
  if (!context.mountTable) context.mountTable = OpenMountInfo(&state);
  if (!context.volumeResolver) context.volumeResolver = MakeSystemVolumeIdentityResolver();
  if (context.mountTable) {
    // The mount table and resolver are handed over to the watcher, so a later start finds none in
    // the context and makes the system's own.
    context.deviceWatcher = std::make_unique<DeviceWatcher>(
        *context.dispatcher, context.parts.vaultManager.get(), std::move(context.mountTable),
        std::move(context.volumeResolver), context.log, context.notificationStream);
    if (startWatcher__devices(*context.deviceWatcher, &state)) return;
    context.deviceWatcher.reset();
  }
  setText__cause(&state, "The device watcher did not start; no volume is protected.");
  context.log->spellCause(LogLevel::Error, state.cause);
}

void Overrun(ServiceContext& context, const char* what) {
  writeLine__log(context.log, LogLevel::Error, "%s did not stop in time; the service ends without it.", what);
  if (context.onStopOverrun) {
    context.onStopOverrun();
    return;
  }
  // _Exit runs no destructors and flushes no streams, so buffered output is written first; a
  // normal exit could wait on the stuck thread.
  std::fflush(nullptr);
  std::_Exit(EXIT_FAILURE);
}

}  // namespace

bool startService__service(ServiceContext& context, ErrorState* state) {
  if (context.dispatcher) return true;
  std::unique_ptr<Agency> dispatcher = Agency::create();
  if (!dispatcher) {
    setErrno__cause(state, errno);
    setText__cause(state, "The dispatcher cannot be made.");
    return false;
  }
  // A service whose threads do not run would only look alive.
  if (!dispatcher->startThreads(Agency::kStartWorkerPool | Agency::kStartTimerThread)) {
    setErrno__cause(state, errno);
    setText__cause(state, "The dispatcher's threads cannot be started.");
    return false;
  }
  // Stored only once the threads run: an earlier failure leaves the context unstarted, and the
  // local pointer frees the dispatcher.
  context.dispatcher = std::move(dispatcher);
  if (!context.globalSwitch) context.globalSwitch = std::make_unique<GlobalSwitch>();

  if (context.parts.vaultManager && !context.parts.vaultManager->Start(PartsEnvironment(context), state)) {
    // Undoes the start in full, so that the context counts as unstarted and a later call can try
    // again.
    context.dispatcher->stopThreads();
    context.dispatcher.reset();
    return false;
  }

  // A settings error gets its own state because it is only a warning: the switch keeps its value
  // and the start still succeeds.
  ErrorState settingsState;
  if (!context.globalSwitch->Load(&settingsState))
    context.log->spellCause(LogLevel::Warning, settingsState.cause);

  if (context.parts.pipeListener) {
    ErrorState listenerState;
    if (!context.parts.pipeListener->Start(PartsEnvironment(context), &listenerState))
      consoleSink__log()->spellCause(LogLevel::Error, listenerState.cause);
  }

  StartDeviceWatcher(context);
  return true;
}

void stopService__service(ServiceContext& context) {
  if (!context.dispatcher) return;
  // The watcher and the vaults share this one deadline: with the default 5000 ms, a watcher that
  // takes 2000 ms leaves the vaults 3000 ms.
  const Clock::time_point vaultDeadline = Clock::now() + context.vaultCloseBound;

  if (context.parts.pipeListener) context.parts.pipeListener->Stop();
  if (context.deviceWatcher) stopWatcher__devices(*context.deviceWatcher, vaultDeadline);
  if (context.parts.vaultManager && !context.parts.vaultManager->CloseAll(vaultDeadline))
    writeLine__log(context.log, LogLevel::Error, "Not every vault closed in time.");

  // The threads are stopped on a helper thread, so that a worker stuck in a
  // vault cannot hold the stop forever. Stopping lets every queued task run
  // first, so the watcher's queue is empty once it returns.
  Agency& dispatcher = *context.dispatcher;
  // The helper thread uses this promise by reference, so the function must not return before the
  // join below.
  std::promise<void> finished;
  std::future<void> done = finished.get_future();
  std::thread stopper([&dispatcher, &finished] {
    dispatcher.stopThreads();
    finished.set_value();
  });
  // This bound begins after the vaults' deadline has been used, so the default 2000 ms comes on
  // top of their 5000 ms.
  if (done.wait_for(context.threadStopBound) != std::future_status::ready)
    Overrun(context, "A thread of the dispatcher");  // ends the process unless a test handles it
  // When onStopOverrun returns, the join still waits for the stuck threads to end.
  stopper.join();
  // The watcher was built with a reference to the dispatcher, so it goes first.
  context.deviceWatcher.reset();
  context.dispatcher.reset();
}

}  // namespace qx::service
