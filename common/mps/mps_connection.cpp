#include "common/mps/mps_connection.h"

#include <cstring>
#include <future>
#include <new>
#include <utility>

namespace qx {

namespace {

void setCancelled(ErrorState* state) { setWinError__cause(state, kWinErrorCancelled); }

}  // namespace

std::shared_ptr<MpsConnection> MpsConnection::create(Agency& agency, UniqueFd socket, IncomingHandler incoming,
                                                     ClosedHandler closed, std::shared_ptr<SerialQueue> queue) {
  if (!queue) queue = SerialQueue::create(agency);
  return std::shared_ptr<MpsConnection>(
      new MpsConnection(agency, std::move(socket), std::move(incoming), std::move(closed), std::move(queue)));
}

MpsConnection::MpsConnection(Agency& agency, UniqueFd socket, IncomingHandler incoming, ClosedHandler closed,
                             std::shared_ptr<SerialQueue> queue)
    : agency_(agency),
      queue_(std::move(queue)),
      incoming_(std::move(incoming)),
      closedHandler_(std::move(closed)) {
  endpoint_ = std::make_unique<SocketEndpoint>(agency_, std::move(socket), *queue_);
}

MpsConnection::~MpsConnection() = default;

void MpsConnection::runOnQueue(std::function<void()> step) {
  auto self = shared_from_this();
  queue_->postTask([self, step = std::move(step)] { step(); });
}

void MpsConnection::setFlags(uint32_t flags) {
  flags_ = flags;
  flagsMirror_.store(flags, std::memory_order_release);
}

unsigned MpsConnection::callsInFlight() {
  auto count = [this] {
    unsigned used = 0;
    for (const auto& slot : slots_) used += slot.state != SlotState::Free;
    return used;
  };
  if (queue_->runningOnThisThread()) return count();
  std::promise<unsigned> answer;
  auto future = answer.get_future();
  runOnQueue([&] { answer.set_value(count()); });
  return future.get();
}

void MpsConnection::start() {
  runOnQueue([this] {
    if (started_ || closed_) return;
    started_ = true;
    self_ = shared_from_this();
    startRead();
  });
}

void MpsConnection::disconnect() {
  runOnQueue([this] {
    if (closed_) return;
    setFlags(flags_ | kPipeClosed);
    endpoint_->disconnect();
    // With a read or write running, its failure finishes the close.
    if (!(flags_ & (kReading | kWriting))) closeNow();
  });
}

// ---- receiving ------------------------------------------------------------------

namespace {

constexpr size_t kLargestFrame = kFrameHeaderSize + kMaxBodyLength;
// Room for a whole frame behind any partial one: a stream of small frames is
// taken a few dozen at a time.
constexpr size_t kReadBufferSize = 2 * kLargestFrame;

}  // namespace

void MpsConnection::startRead() {
  if (!readBuffer_) {
    readBuffer_.reset(new (std::nothrow) uint8_t[kReadBufferSize]);
    if (!readBuffer_) {
      setCode__cause(&readError_, kErrorNoMemory);
      readFailed();
      return;
    }
  }
  setFlags(flags_ | kReading);
  if (!endpoint_->readSome(readBuffer_.get() + readEnd_, kReadBufferSize - readEnd_,
                           [this](bool ok, size_t count) { onRead(ok, count); }, &readError_))
    readFailed();
}

void MpsConnection::onRead(bool ok, size_t count) {
  if (!ok) {
    readFailed();
    return;
  }
  std::vector<UniqueFd> fds = endpoint_->takeReceivedFds();
  if (!fds.empty())
    arrivedFds_.push_back({streamOffset_ + (readEnd_ - readStart_) + count - 1, std::move(fds)});
  readEnd_ += count;
  // Each frame is handled as soon as it is cut out, so one message's memory
  // serves the next: a read's worth of messages made at once and freed at
  // once made the allocator give its memory back and fault it in again.
  bool intact = true;
  while (!closed_) {
    std::unique_ptr<MpsMessage> message;
    if (!cutFrame(&message)) {
      intact = false;
      break;
    }
    if (!message) break;
    dispatch(std::move(message));
  }
  keepRoomForAFrame();
  if (closed_) return;
  if (intact)
    startRead();
  else
    readFailed();
}

// The next whole frame of the bytes read, or null when none is left; false
// (readError_ filled) at a damaged header or when memory runs out.
bool MpsConnection::cutFrame(std::unique_ptr<MpsMessage>* out) {
  if (readEnd_ - readStart_ < kFrameHeaderSize) return true;
  const uint8_t* bytes = readBuffer_.get() + readStart_;
  MessageFrame frame = decodeFrameHeader(bytes);
  if (!checkFrameHeader(frame, &readError_)) return false;
  const size_t length = kFrameHeaderSize + frame.bodyLength;
  if (readEnd_ - readStart_ < length) return true;
  std::unique_ptr<MpsMessage> message = createMessage__mps(&readError_);
  if (!message) return false;
  if (frame.bodyLength) {
    uint8_t* body = reserveBody__mps(message.get(), frame.bodyLength, &readError_);
    if (!body) return false;
    std::memcpy(body, bytes + kFrameHeaderSize, frame.bodyLength);
  }
  message->kind = static_cast<MessageKind>(frame.kind);
  message->slot = frame.slot;
  message->connection = this;
  readStart_ += length;
  streamOffset_ += length;
  while (!arrivedFds_.empty() && arrivedFds_.front().lastByte < streamOffset_) {
    for (UniqueFd& fd : arrivedFds_.front().fds) message->receivedFds.push_back(std::move(fd));
    arrivedFds_.pop_front();
  }
  *out = std::move(message);
  return true;
}

// Moves what is left of a frame to the front once a whole frame might no
// longer fit behind it.
void MpsConnection::keepRoomForAFrame() {
  if (readStart_ == readEnd_) {
    readStart_ = readEnd_ = 0;
  } else if (kReadBufferSize - readStart_ < kLargestFrame) {
    std::memmove(readBuffer_.get(), readBuffer_.get() + readStart_, readEnd_ - readStart_);
    readEnd_ -= readStart_;
    readStart_ = 0;
  }
}

void MpsConnection::dispatch(std::unique_ptr<MpsMessage> message) {
  switch (message->kind) {
    case MessageKind::Call: {
      ErrorState failure;
      bool taken = incoming_ && incoming_(message, *this, &failure);
      if (!taken && message) {
        if (!failure.failed()) setText__cause(&failure, "The call was not handled.");
        replyOnQueue(std::move(message), false, &failure);
      }
      return;
    }
    case MessageKind::Notification: {
      ErrorState failure;
      if (incoming_) incoming_(message, *this, &failure);
      return;  // a message not taken is released here
    }
    case MessageKind::Answer:
    case MessageKind::FailureAnswer: {
      if (message->slot >= kCallSlots) return;
      Slot& slot = slots_[message->slot];
      if (slot.state == SlotState::Waiting) {
        std::unique_ptr<MpsMessage> call = std::move(slot.message);
        slot.state = SlotState::Free;
        call->answer = std::move(message);
        if (call->completion) {
          MessageCompletion completion = std::move(call->completion);
          completion(true, std::move(call), nullptr);
        }
      } else if (slot.state == SlotState::Reserved && !sendChain_.empty() &&
                 sendChain_.front()->slot == message->slot && sendChain_.front()->kind == MessageKind::Call) {
        // The answer overtook the completion of its call's write: hold it.
        slot.state = SlotState::Parked;
        slot.message = std::move(message);
      }
      return;  // any other answer is released
    }
  }
}

void MpsConnection::readFailed() {
  setFlags((flags_ | kSideEnded) & ~kReading);
  if (flags_ & kWriting) {
    // Let the write fail on the shut socket; it finishes the close.
    setFlags(flags_ | kPipeClosed);
    endpoint_->disconnect();
  } else {
    closeNow();
  }
}

// ---- sending --------------------------------------------------------------------

void MpsConnection::sendMessage(std::unique_ptr<MpsMessage> message) {
  auto* raw = message.release();
  runOnQueue([this, raw] { sendMessageOnQueue(std::unique_ptr<MpsMessage>(raw)); });
}

void MpsConnection::sendCall(std::unique_ptr<MpsMessage> call) {
  auto* raw = call.release();
  runOnQueue([this, raw] { sendCallOnQueue(std::unique_ptr<MpsMessage>(raw)); });
}

void MpsConnection::reply(std::unique_ptr<MpsMessage> call, bool ok, ErrorState* failure) {
  auto* raw = call.release();
  auto* state = new ErrorState;
  if (failure) moveState__cause(state, failure);
  runOnQueue([this, raw, ok, state] {
    std::unique_ptr<ErrorState> owned(state);
    replyOnQueue(std::unique_ptr<MpsMessage>(raw), ok, owned.get());
  });
}

void MpsConnection::sendCallOnQueue(std::unique_ptr<MpsMessage> call) {
  if (closed_ || (flags_ & kPipeClosed)) {
    ErrorState state;
    setCancelled(&state);
    call->slot = 0xFF;  // holds no slot
    failMessage(std::move(call), &state);
    return;
  }
  for (unsigned index = 0; index < kCallSlots; ++index) {
    if (slots_[index].state != SlotState::Free) continue;
    slots_[index].state = SlotState::Reserved;
    call->kind = MessageKind::Call;
    call->slot = static_cast<uint8_t>(index);
    sendMessageOnQueue(std::move(call));
    return;
  }
  ErrorState state;
  setFormatted__cause(&state, kErrorNoMemory, "Too many parallel requests (max:%d).", static_cast<int>(kCallSlots));
  call->slot = 0xFF;
  failMessage(std::move(call), &state);
}

void MpsConnection::sendMessageOnQueue(std::unique_ptr<MpsMessage> message) {
  message->connection = this;
  ErrorState state;
  if (closed_ || (flags_ & kPipeClosed)) {
    setCancelled(&state);
  } else if (message->kind == MessageKind::Call && message->body.length == 0 && message->dict) {
    writeBody__mps(message.get(), &state);  // a call built from its arguments
  }
  if (!state.failed()) BodyFitsOneFrame(message->body.length, &state);
  if (!state.failed() && message->fdsToSend.size() > SocketEndpoint::kMaxFdsPerRead) {
    setFormatted__cause(&state, kErrorMisuse, "Too many descriptors for one message (%zu, max:%zu).",
                        message->fdsToSend.size(), SocketEndpoint::kMaxFdsPerRead);
  }
  if (state.failed()) {
    // sendCallOnQueue reserved the call's slot; it is not going to be used.
    if (message->kind == MessageKind::Call && message->slot < kCallSlots &&
        slots_[message->slot].state == SlotState::Reserved)
      slots_[message->slot].state = SlotState::Free;
    if (isAnswerKind(static_cast<uint8_t>(message->kind)) && !closed_ && !(flags_ & kPipeClosed)) {
      // An answer that cannot be sent still answers: the caller learns why,
      // from a dictionary of the status and the cause alone.
      ErrorState local;
      ValueDocument* document = createDocument__value(&local);
      Value* dict = document ? createDict__value(document, kDictFlagPlain, &local) : nullptr;
      if (dict) {
        message->adoptDocument(document, dict);
      } else {
        if (document) releaseDocument__value(document);
        message->adoptDocument(nullptr, nullptr);
      }
      message->body.length = 0;
      message->fdsToSend.clear();  // the failure answer carries none
      prepareFailureAnswer__mps(message.get(), &state);
    } else {
      failMessage(std::move(message), &state);
      return;
    }
  }
  sendChain_.push_back(std::move(message));
  if (!(flags_ & kWriting)) startWrite();
}

void MpsConnection::replyOnQueue(std::unique_ptr<MpsMessage> call, bool ok, ErrorState* failure) {
  if (!ok) prepareFailureAnswer__mps(call.get(), failure);
  sendMessageOnQueue(std::move(call));  // on a closed connection: its completion fails, or it is released
}

namespace {

// Frames gathered into one write: enough to spare the system calls and
// wake-ups of a stream of small notifications, few enough to keep a write's
// bytes bounded.
constexpr size_t kMaxGatheredFrames = 64;
constexpr size_t kMaxGatheredBytes = 256 * 1024;

bool mayGather(const MpsMessage& message) {
  // A call's slot bookkeeping and a descriptor's place in the stream both
  // rely on the message being written alone.
  return message.kind != MessageKind::Call && message.fdsToSend.empty();
}

}  // namespace

void MpsConnection::startWrite() {
  setFlags(flags_ | kWriting);
  size_t count = 1;
  if (mayGather(*sendChain_.front())) {
    size_t bytes = sendChain_.front()->body.length;
    while (count < sendChain_.size() && count < kMaxGatheredFrames && mayGather(*sendChain_[count]) &&
           bytes + sendChain_[count]->body.length <= kMaxGatheredBytes)
      bytes += sendChain_[count++]->body.length;
  }
  writing_ = count;
  writeHeaders_.resize(count * kFrameHeaderSize);
  std::vector<iovec> parts;
  parts.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    const MpsMessage& message = *sendChain_[i];
    MessageFrame frame;
    frame.kind = static_cast<uint8_t>(message.kind);
    frame.slot = message.slot;
    frame.bodyLength = static_cast<uint16_t>(message.body.length);  // checked when queued
    uint8_t* header = writeHeaders_.data() + i * kFrameHeaderSize;
    encodeFrameHeader(frame, header);
    parts.push_back({header, kFrameHeaderSize});
    if (message.body.length) parts.push_back({message.body.data, message.body.length});
  }
  std::vector<int> fds;
  for (const auto& fd : sendChain_.front()->fdsToSend) fds.push_back(fd.get());
  ErrorState state;
  if (!endpoint_->writeGather(std::move(parts), std::move(fds), [this](bool ok, size_t) { onWritten(ok); },
                              &state))
    writeFailed();
}

void MpsConnection::onWritten(bool ok) {
  if (!ok) {
    writeFailed();
    return;
  }
  // Out of the chain first: a completion may close the connection, which
  // fails what the chain still holds, and these were written.
  std::vector<std::unique_ptr<MpsMessage>> written;
  written.reserve(writing_);
  for (size_t i = 0; i < writing_; ++i) {
    written.push_back(std::move(sendChain_.front()));
    sendChain_.pop_front();
  }
  writing_ = 0;
  for (auto& message : written) onMessageWritten(std::move(message));
  if (closed_) return;  // a completion closed the connection
  if (!sendChain_.empty()) {
    startWrite();
    return;
  }
  setFlags(flags_ & ~kWriting);
  // The read side ended while this write ran: the close is ours to finish.
  if ((flags_ & kSideEnded) && !(flags_ & kReading)) closeNow();
}

void MpsConnection::onMessageWritten(std::unique_ptr<MpsMessage> written) {
  written->fdsToSend.clear();  // the peer has its own copies now
  switch (written->kind) {
    case MessageKind::Answer:
    case MessageKind::FailureAnswer:
    case MessageKind::Notification:
      // An answer is released unless its sender wants to know it left.
      if (written->completion) {
        MessageCompletion completion = std::move(written->completion);
        completion(true, std::move(written), nullptr);
      }
      break;
    case MessageKind::Call: {
      Slot& slot = slots_[written->slot];
      if (slot.state == SlotState::Parked) {
        written->answer = std::move(slot.message);
        slot.state = SlotState::Free;
        if (written->completion) {
          MessageCompletion completion = std::move(written->completion);
          completion(true, std::move(written), nullptr);
        }
      } else {
        slot.state = SlotState::Waiting;
        slot.message = std::move(written);
      }
      break;
    }
  }
}

void MpsConnection::writeFailed() {
  setFlags((flags_ | kSideEnded) & ~kWriting);
  if (flags_ & kReading) {
    setFlags(flags_ | kPipeClosed);
    endpoint_->disconnect();
  } else {
    closeNow();
  }
}

// ---- closing --------------------------------------------------------------------

void MpsConnection::failMessage(std::unique_ptr<MpsMessage> message, ErrorState* state) {
  if (message->completion) {
    MessageCompletion completion = std::move(message->completion);
    completion(false, std::move(message), state);
  }
}

void MpsConnection::closeNow() {
  if (closed_) return;
  closed_ = true;
  setFlags(flags_ | kSideEnded | kPipeClosed);
  arrivedFds_.clear();
  // Calls not yet written and calls waiting for their answers fail; answers
  // and notifications waiting to be written go with them.
  std::deque<std::unique_ptr<MpsMessage>> chain = std::move(sendChain_);
  sendChain_.clear();
  std::array<Slot, kCallSlots> slots = std::move(slots_);
  for (auto& slot : slots_) {
    slot.state = SlotState::Free;
    slot.message.reset();
  }
  for (auto& message : chain) {
    ErrorState state;
    setCancelled(&state);
    failMessage(std::move(message), &state);
  }
  for (auto& slot : slots) {
    if (slot.state != SlotState::Waiting || !slot.message) continue;
    ErrorState state;
    setCancelled(&state);
    failMessage(std::move(slot.message), &state);
  }
  closedMirror_.store(true, std::memory_order_release);
  ErrorState reason;
  if (readError_.failed())
    moveState__cause(&reason, &readError_);
  else
    setCode__cause(&reason, kErrorUnspecified);
  if (closedHandler_) {
    ClosedHandler handler = std::move(closedHandler_);
    closedHandler_ = nullptr;
    handler(flags_, &reason);
  }
  incoming_ = nullptr;
  // Whoever still holds the connection keeps it; the connection no longer
  // keeps itself.
  auto keep = std::move(self_);
  self_.reset();
  queue_->postTask([keep] {});
}

}  // namespace qx
