// The message protocol over real Unix sockets: frames, connections, the
// client and descriptor passing.
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/agency/agency.h"
#include "common/agency/serial_queue.h"
#include "common/mps/message_frame.h"
#include "common/mps/mps_client.h"
#include "common/mps/mps_connection.h"
#include "common/mps/mps_listener.h"
#include "common/mps/mps_message.h"
#include "common/mps/socket_access.h"
#include "common/mps/socket_endpoint.h"
#include "tests/common/wait_for.h"

namespace qx {
namespace {

using namespace std::chrono_literals;

// What became of one call.
struct Outcome {
  // True when the exchange completed, which a failure answer does too. Whether the called function
  // succeeded is learned by passing the call to readAnswer__mps.
  bool ok = false;
  ErrorCode code = 0;
  std::string cause;
  std::unique_ptr<MpsMessage> call;
};

// A completion that hands the outcome to a future.
struct Pending {
  // Declared before the future, whose initialiser calls get_future() on it.
  std::promise<Outcome> promise;
  std::future<Outcome> future = promise.get_future();
  // The completion keeps a pointer to this object, so a Pending must neither move nor go away
  // before its call completes. Tests with many calls therefore hold them through unique_ptr, so
  // that a growing vector leaves them in place.
  MessageCompletion completion() {
    return [this](bool ok, std::unique_ptr<MpsMessage> call, ErrorState* state) {
      Outcome outcome;
      outcome.ok = ok;
      // Code and text are copied out while the callback runs, so the outcome does not refer to the
      // state afterwards.
      if (state) {
        outcome.code = state->code;
        outcome.cause = state->text();
      }
      outcome.call = std::move(call);
      // This must be the last step, since the waiting test may go on as soon as the value is
      // there. A promise takes a value only once and throws on a second one, so a message that
      // completes twice does not pass unnoticed.
      promise.set_value(std::move(outcome));
    };
  }
  // Bounded wait: a lost completion fails the test instead of hanging it.
  Outcome get() {
    if (future.wait_for(10s) != std::future_status::ready) {
      // ADD_FAILURE marks the test as failed without returning, which the ASSERT macros could not
      // do in a function with a result. The empty outcome has ok false, so the caller's own checks
      // fail as well.
      ADD_FAILURE() << "the call never completed";
      return {};
    }
    return future.get();
  }
};

std::unique_ptr<MpsMessage> makeCall(const char* function, const char* text = nullptr) {
  auto call = createCall__mps("test/space", function, nullptr);
  // The argument goes into the same dictionary as the path and function name. Senders of calls
  // leave the body to sendCall or postCall, whereas a notification needs writeBody__mps before
  // sendMessage.
  if (text) placeString__value(call->dict, "sText", text, nullptr);
  return call;
}

std::string stringOf(const Value* dict, const char* name) {
  std::string_view text;
  // The marker keeps a missing string or dictionary apart from an empty text.
  if (!dict || !retrieveString__value(dict, name, &text)) return "<absent>";
  return std::string(text);
}

// The service side of the tests: answers by function name.
//   echo      - answers with the call's own dictionary and "fStatus" 1
//   fail      - fails with the cause in "sText"
//   hold      - keeps the call until release() answers it
//   notify    - sends two notifications to the caller first
//   openFile  - opens "sText" read-only and sends the descriptor with the answer
//   huge      - answers with a body that cannot fit a frame
class TestService {
 public:
  // For a call, returning false makes the connection answer with the cause in `failure`. Returning
  // true means the handler has dealt with the message itself, by replying, keeping it or recording
  // it. The lambda holds a pointer to the service, which must therefore outlive the connections
  // that use it.
  MpsConnection::IncomingHandler handler() {
    return [this](std::unique_ptr<MpsMessage>& message, MpsConnection& connection, ErrorState* failure) {
      // The message arrives as bytes, and its dictionary can be read only after this, so parsing
      // precedes both the notification and the call branch.
      if (!parseBody__mps(message.get(), failure)) return false;
      if (message->kind == MessageKind::Notification) {
        std::lock_guard lock(mutex_);
        notifications_.push_back(stringOf(message->dict, "sText"));
        return true;
      }
      CallEnvelope envelope;
      if (!CallEnvelope::read(message->dict, &envelope)) {
        setText__cause(failure, "The call names no function.");
        return false;
      }
      // A copy, so that the name does not depend on the message, which several branches below move
      // away.
      std::string function(envelope.function);
      {
        std::lock_guard lock(mutex_);
        // Counted before the call is dispatched, so that tests can show that a refused call never
        // got as far as this handler.
        ++calls_;
      }
      // The handler is given only a reference. A held call needs shared ownership to keep its
      // connection alive until it is answered.
      auto self = connection.shared_from_this();
      if (function == "echo") {
        ErrorState state;
        // The call itself is turned into the answer, so the caller's arguments travel back with
        // the status added. The result and its cause are passed on to reply().
        bool ok = prepareAnswer__mps(message.get(), &state);
        connection.reply(std::move(message), ok, &state);
      } else if (function == "fail") {
        setText__cause(failure, stringOf(message->dict, "sText"));
        return false;
      } else if (function == "hold") {
        std::lock_guard lock(mutex_);
        // No answer is sent yet, so the caller's slot stays occupied. Tests use this to fill up
        // the slots or to have calls in flight when a connection closes.
        held_.push_back({self, std::move(message)});
      } else if (function == "notify") {
        for (const char* text : {"first", "second"}) {
          auto note = createMessage__mps(nullptr);
          note->kind = MessageKind::Notification;
          ValueDocument* document = createDocument__value(nullptr);
          Value* dict = createDict__value(document, 0, nullptr);
          placeString__value(dict, "sText", text, nullptr);
          note->adoptDocument(document, dict);
          // The body is what travels, so the dictionary has to be written into it before the note
          // is sent.
          writeBody__mps(note.get(), nullptr);
          connection.sendMessage(std::move(note));
        }
        ErrorState state;
        bool ok = prepareAnswer__mps(message.get(), &state);
        connection.reply(std::move(message), ok, &state);
      } else if (function == "openFile") {
        // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, and
        // O_CLOEXEC keeps the descriptor out of programs started later.
        int fd = ::open(stringOf(message->dict, "sText").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
          setErrno__cause(failure, errno);
          return false;
        }
        // The descriptor is attached to the call because the call becomes the answer. It then
        // belongs to the message, and this branch does not close it.
        message->fdsToSend.emplace_back(fd);
        ErrorState state;
        bool ok = prepareAnswer__mps(message.get(), &state);
        connection.reply(std::move(message), ok, &state);
      } else if (function == "openMany") {
        // More descriptors than one frame may carry.
        for (int i = 0; i < 9; ++i)
          message->fdsToSend.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        ErrorState state;
        bool ok = prepareAnswer__mps(message.get(), &state);
        connection.reply(std::move(message), ok, &state);
      } else if (function == "tracked") {
        // The service learns when its answer has left.
        ErrorState state;
        bool ok = prepareAnswer__mps(message.get(), &state);
        // On an answer, the completion reports the write to the socket. It has to be set before
        // reply() takes the message. `sent` is a bool, so only successful writes raise the count.
        message->completion = [this](bool sent, std::unique_ptr<MpsMessage>, ErrorState*) {
          std::lock_guard lock(mutex_);
          answersWritten_ += sent;
        };
        connection.reply(std::move(message), ok, &state);
      } else if (function == "huge") {
        // The answer is built by hand, without prepareAnswer__mps. Its 70000 bytes exceed the
        // 65535 that the 16-bit length of a frame header can express, so the refusal has to come
        // from the connection.
        message->kind = MessageKind::Answer;
        reserveBytes__buffer(&message->body, 70000, nullptr);
        message->body.length = 70000;
        message->adoptDocument(nullptr, nullptr);
        connection.reply(std::move(message), true, nullptr);
      } else {
        setText__cause(failure, "unknown function");
        return false;
      }
      return true;
    };
  }

  void releaseHeld() {
    // The list is swapped out under the lock and answered outside it. Replying may run code that
    // takes mutex_ again, and a std::mutex must not be locked twice by one thread. The swap also
    // leaves held_ empty, so a second release answers nothing.
    std::vector<Held> held;
    {
      std::lock_guard lock(mutex_);
      held.swap(held_);
    }
    for (auto& h : held) {
      ErrorState state;
      bool ok = prepareAnswer__mps(h.call.get(), &state);
      h.connection->reply(std::move(h.call), ok, &state);
    }
  }
  size_t heldCount() {
    std::lock_guard lock(mutex_);
    return held_.size();
  }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  int answersWritten() {
    std::lock_guard lock(mutex_);
    return answersWritten_;
  }
  std::vector<std::string> notifications() {
    std::lock_guard lock(mutex_);
    return notifications_;
  }

 private:
  struct Held {
    std::shared_ptr<MpsConnection> connection;
    std::unique_ptr<MpsMessage> call;
  };
  // Guards the four members that follow. Handlers and completions change them on the agency's
  // threads while the test thread reads them.
  std::mutex mutex_;
  std::vector<Held> held_;
  std::vector<std::string> notifications_;
  int calls_ = 0;
  int answersWritten_ = 0;
};

// Two connections over a socketpair, on one started agency.
class SocketPairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    agency_ = Agency::create();
    ASSERT_TRUE(agency_);
    ASSERT_TRUE(agency_->startThreads(Agency::kStartWorkerPool | Agency::kStartTimerThread));
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // Each connection takes ownership of one end of the pair. Both members are set before either
    // connection starts, so a handler cannot run while the fixture is still half built.
    callerEnd_ = MpsConnection::create(*agency_, UniqueFd(fds[0]), callerHandler(), closedHandler(&callerClosed_));
    serviceEnd_ = MpsConnection::create(*agency_, UniqueFd(fds[1]), service_.handler(), closedHandler(&serviceClosed_));
    callerEnd_->start();
    serviceEnd_->start();
  }
  void TearDown() override {
    if (callerEnd_) callerEnd_->disconnect();
    if (serviceEnd_) serviceEnd_->disconnect();
    // The closed handlers count into members of this fixture, so both must have run before the
    // connections and the fixture go away. The threads stop last because the handlers need them.
    // Disconnecting again is harmless to the count check when a test has already closed an end.
    EXPECT_TRUE(waitFor([&] { return callerClosed_ > 0 && serviceClosed_ > 0; }));
    callerEnd_.reset();
    serviceEnd_.reset();
    agency_->stopThreads();
  }

  MpsConnection::IncomingHandler callerHandler() {
    // Answers go to the call that waits for them, so notifications are what this side expects. The
    // text is recorded whatever the kind, and any other kind is then turned down with false.
    return [this](std::unique_ptr<MpsMessage>& message, MpsConnection&, ErrorState* failure) {
      if (!parseBody__mps(message.get(), failure)) return false;
      std::lock_guard lock(mutex_);
      callerNotes_.push_back(message->dict ? stringOf(message->dict, "sText") : "<no dict>");
      return message->kind == MessageKind::Notification;
    };
  }
  MpsConnection::ClosedHandler closedHandler(std::atomic<int>* counter) {
    // However the connection ended, the flags must say so and the state must carry the unspecified
    // code. The counter comes as a pointer so that one function serves both ends.
    return [counter](uint32_t flags, ErrorState* state) {
      EXPECT_TRUE(flags & MpsConnection::kSideEnded);
      EXPECT_EQ(state->code, kErrorUnspecified);
      ++*counter;
    };
  }
  std::vector<std::string> callerNotes() {
    std::lock_guard lock(mutex_);
    return callerNotes_;
  }

  std::unique_ptr<Agency> agency_;
  TestService service_;
  std::shared_ptr<MpsConnection> callerEnd_, serviceEnd_;
  // Raised in the closed handlers while the test thread polls them, hence atomic.
  std::atomic<int> callerClosed_{0}, serviceClosed_{0};
  std::mutex mutex_;
  std::vector<std::string> callerNotes_;
};

TEST(MessageFrameTest, HeaderBytesAreKindSlotAndLittleEndianLength) {
  struct Case {
    MessageFrame frame;
    uint8_t bytes[4];
  } cases[] = {
      {{0, 0, 0x55}, {0x00, 0x00, 0x55, 0x00}},
      {{1, 31, 0x1234}, {0x01, 0x1F, 0x34, 0x12}},
      {{2, 0, 0}, {0x02, 0x00, 0x00, 0x00}},
      {{3, 7, 0xFFFF}, {0x03, 0x07, 0xFF, 0xFF}},
  };
  // Each row is encoded, compared and decoded again. The length 0x1234 leaves as 34 12, low byte
  // first. The rows include the highest slot for a call, 31, and the longest length that 16 bits
  // hold, 0xFFFF, and between them use kinds 0 to 3, while kind 4 is refused below.
  for (const auto& c : cases) {
    uint8_t out[4];
    encodeFrameHeader(c.frame, out);
    EXPECT_EQ(0, std::memcmp(out, c.bytes, 4));
    MessageFrame back = decodeFrameHeader(c.bytes);
    EXPECT_EQ(back.kind, c.frame.kind);
    EXPECT_EQ(back.slot, c.frame.slot);
    EXPECT_EQ(back.bodyLength, c.frame.bodyLength);
    EXPECT_TRUE(checkFrameHeader(back, nullptr));
  }
  ErrorState state;
  EXPECT_FALSE(checkFrameHeader({4, 0, 0}, &state));
  EXPECT_EQ(state.code, kErrorCorrupted);
  EXPECT_FALSE(checkFrameHeader({0, 32, 0}, nullptr));  // a call names slot 0-31
  EXPECT_TRUE(checkFrameHeader({1, 40, 0}, nullptr));   // a stray answer is dropped later, not refused
}

TEST(MessageFrameTest, TheOpenFileCallIsAnEightyFiveByteBodyInSlotZero) {
  ErrorState state;
  auto call = createCall__mps("os/handle", "OpenFile", &state);
  ASSERT_TRUE(call) << state.text();
  ASSERT_TRUE(writeBody__mps(call.get(), &state)) << state.text();
  // 85 is 0x55, which makes the header 00 00 55 00 when kind and slot are both 0. A change in how
  // the call is written shows up here before the bytes are compared.
  ASSERT_EQ(call->body.length, 85u);
  uint8_t header[kFrameHeaderSize];
  encodeFrameHeader({static_cast<uint8_t>(call->kind), 0, static_cast<uint16_t>(call->body.length)}, header);
  const uint8_t expected[] = {0x00, 0x00, 0x55, 0x00};
  EXPECT_EQ(0, std::memcmp(header, expected, sizeof expected));
  // Keys in the order they were interned: path first.
  const uint8_t dictionary[] = {0xD2, 0x02, 0x04, 0x01, 0x03};
  // The raw bytes are compared because a parsed dictionary would not show the order in which its
  // keys were written.
  EXPECT_EQ(0, std::memcmp(call->body.data + 8, dictionary, sizeof dictionary));

  // The body is copied into a new message, so that parsing has nothing but the bytes to work from,
  // as on the receiving side.
  auto received = createMessage__mps(nullptr);
  reserveBody__mps(received.get(), call->body.length, nullptr);
  std::memcpy(received->body.data, call->body.data, call->body.length);
  ASSERT_TRUE(parseBody__mps(received.get(), &state)) << state.text();
  CallEnvelope envelope;
  ASSERT_TRUE(CallEnvelope::read(received->dict, &envelope));
  EXPECT_EQ(envelope.path, "os/handle");
  EXPECT_EQ(envelope.function, "OpenFile");
  // A call that names no function, or names it with another type, is no call.
  Value* dict = received->dict;
  placeInt__value(dict, CallEnvelope::kFunctionKey, 7, nullptr);
  EXPECT_FALSE(CallEnvelope::read(dict, &envelope));
}

TEST_F(SocketPairTest, CallIsAnsweredInItsSlotAndTheAnswerMergesIntoTheArguments) {
  Pending pending;
  auto call = makeCall("echo", "hello");
  call->completion = pending.completion();
  callerEnd_->sendCall(std::move(call));
  Outcome outcome = pending.get();
  ASSERT_TRUE(outcome.ok) << outcome.cause;
  ASSERT_TRUE(outcome.call && outcome.call->answer);
  // The first call on a fresh connection takes slot 0. The answer names the same slot, which is
  // how the two are matched.
  EXPECT_EQ(outcome.call->slot, 0);
  EXPECT_EQ(outcome.call->answer->kind, MessageKind::Answer);
  EXPECT_EQ(outcome.call->answer->slot, 0);
  ErrorState state;
  // The answer's entries are merged into the call's own dictionary, so both the argument and the
  // status are looked up there. The status starts as -1 to show that the 1 was really read.
  ASSERT_TRUE(readAnswer__mps(outcome.call.get(), &state)) << state.text();
  EXPECT_EQ(stringOf(outcome.call->dict, "sText"), "hello");
  int32_t status = -1;
  EXPECT_TRUE(retrieveInt__value(outcome.call->dict, "fStatus", &status));
  EXPECT_EQ(status, 1);
}

TEST_F(SocketPairTest, AFailedHandlerAnswersWithFailureAndItsCauseCutTo255Bytes) {
  struct Case {
    std::string cause;
    std::string expected;
  } cases[] = {
      {"disk on fire", "disk on fire"},
      {std::string(300, 'x'), std::string(255, 'x')},
  };
  // The second cause is 45 bytes too long, so the caller sees its first 255, while the short one
  // arrives whole.
  for (const auto& c : cases) {
    Pending pending;
    auto call = makeCall("fail", c.cause.c_str());
    call->completion = pending.completion();
    callerEnd_->sendCall(std::move(call));
    Outcome outcome = pending.get();
    ASSERT_TRUE(outcome.ok);  // the call completed: with a failure answer
    ASSERT_TRUE(outcome.call->answer);
    EXPECT_EQ(outcome.call->answer->kind, MessageKind::FailureAnswer);
    ErrorState state;
    // The failure travelled as an ordinary answer. Only reading it turns it into a false result
    // and a filled error state.
    EXPECT_FALSE(readAnswer__mps(outcome.call.get(), &state));
    EXPECT_EQ(state.code, kErrorUnspecified);
    EXPECT_EQ(state.text(), c.expected);
  }
}

TEST_F(SocketPairTest, ThirtyTwoCallsInFlightAndTheThirtyThirdIsRefusedWithoutTouchingTheSocket) {
  std::vector<std::unique_ptr<Pending>> pending;
  for (int i = 0; i < 32; ++i) {
    pending.push_back(std::make_unique<Pending>());
    auto call = makeCall("hold");
    call->completion = pending.back()->completion();
    callerEnd_->sendCall(std::move(call));
  }
  // Waits until the service holds all 32 calls, so that no slot can become free before the next
  // one is sent.
  ASSERT_TRUE(waitFor([&] { return service_.heldCount() == 32; }));
  Pending refused;
  auto call = makeCall("hold");
  call->completion = refused.completion();
  callerEnd_->sendCall(std::move(call));
  Outcome outcome = refused.get();
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.code, kErrorNoMemory);
  EXPECT_EQ(outcome.cause, "Too many parallel requests (max:32).");
  // A call sent by mistake would need a moment to arrive, so the count is taken after a pause.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(service_.calls(), 32);  // the 33rd never reached the service
  service_.releaseHeld();
  std::vector<int> slots;
  for (auto& p : pending) {
    Outcome done = p->get();
    EXPECT_TRUE(done.ok) << done.cause;
    if (done.call) slots.push_back(done.call->slot);
  }
  // The order in which the slots were recorded does not matter here. Once sorted, the 32 numbers
  // must be exactly 0 to 31, which shows that no slot was used twice.
  std::sort(slots.begin(), slots.end());
  for (int i = 0; i < 32; ++i) EXPECT_EQ(slots[static_cast<size_t>(i)], i);
  // The slots are free again.
  Pending again;
  auto next = makeCall("echo", "after");
  next->completion = again.completion();
  callerEnd_->sendCall(std::move(next));
  EXPECT_TRUE(again.get().ok);
}

TEST_F(SocketPairTest, NotificationsTravelBothWays) {
  // Service to caller, before the answer of the call that asked for them.
  Pending pending;
  auto call = makeCall("notify");
  call->completion = pending.completion();
  callerEnd_->sendCall(std::move(call));
  ASSERT_TRUE(pending.get().ok);
  // No wait is needed. The service queued both notes before its answer on the same connection, so
  // they have been handled by the time the call completes.
  EXPECT_EQ(callerNotes(), (std::vector<std::string>{"first", "second"}));
  // Caller to service; the sender's completion runs once it is written.
  Pending written;
  auto note = createMessage__mps(nullptr);
  note->kind = MessageKind::Notification;
  ValueDocument* document = createDocument__value(nullptr);
  Value* dict = createDict__value(document, 0, nullptr);
  placeString__value(dict, "sText", "ping", nullptr);
  note->adoptDocument(document, dict);
  ASSERT_TRUE(writeBody__mps(note.get(), nullptr));
  note->completion = written.completion();
  callerEnd_->sendMessage(std::move(note));
  EXPECT_TRUE(written.get().ok);
  ASSERT_TRUE(waitFor([&] { return service_.notifications().size() == 1; }));
  EXPECT_EQ(service_.notifications()[0], "ping");
}

TEST_F(SocketPairTest, AnAnswerWithACompletionReportsThatItWasWritten) {
  Pending pending;
  auto call = makeCall("tracked");
  call->completion = pending.completion();
  callerEnd_->sendCall(std::move(call));
  EXPECT_TRUE(pending.get().ok);
  // The answer can reach the caller before the service's own completion has run, so the count is
  // polled rather than read once.
  EXPECT_TRUE(waitFor([&] { return service_.answersWritten() == 1; }));
}

TEST_F(SocketPairTest, AnOversizeBodyIsRefusedAtTheSenderAndTheStreamStaysUsable) {
  Pending tooBig;
  // The argument alone is longer than the 65535 bytes a frame can announce. The refusal happens on
  // the caller's side, so the completion reports false, unlike the failure answer in the second
  // part.
  auto call = makeCall("echo", std::string(70000, 'a').c_str());
  call->completion = tooBig.completion();
  callerEnd_->sendCall(std::move(call));
  Outcome outcome = tooBig.get();
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.code, kErrorMisuse);
  EXPECT_NE(outcome.cause.find("exceeds the frame limit"), std::string::npos) << outcome.cause;
  // An answer too large for a frame reaches the caller as a failure answer.
  Pending hugeAnswer;
  auto huge = makeCall("huge");
  huge->completion = hugeAnswer.completion();
  callerEnd_->sendCall(std::move(huge));
  Outcome answered = hugeAnswer.get();
  ASSERT_TRUE(answered.ok);
  ErrorState state;
  EXPECT_FALSE(readAnswer__mps(answered.call.get(), &state));
  EXPECT_NE(state.text().find("exceeds the frame limit"), std::string::npos) << state.text();
  // Nothing was cut: the next call is understood.
  Pending next;
  auto ok = makeCall("echo", "still fine");
  ok->completion = next.completion();
  callerEnd_->sendCall(std::move(ok));
  Outcome fine = next.get();
  ASSERT_TRUE(fine.ok);
  EXPECT_TRUE(readAnswer__mps(fine.call.get(), nullptr));
  EXPECT_EQ(stringOf(fine.call->dict, "sText"), "still fine");
}

TEST_F(SocketPairTest, ClosingWithCallsInFlightFailsEachOfThemAsCancelled) {
  std::vector<std::unique_ptr<Pending>> pending;
  for (int i = 0; i < 5; ++i) {
    pending.push_back(std::make_unique<Pending>());
    auto call = makeCall("hold");
    call->completion = pending.back()->completion();
    callerEnd_->sendCall(std::move(call));
  }
  ASSERT_TRUE(waitFor([&] { return service_.heldCount() == 5; }));
  // The caller closes its own end while five calls are unanswered. Their completions must still
  // run, or the waits below would time out.
  callerEnd_->disconnect();
  for (auto& p : pending) {
    Outcome outcome = p->get();
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.code, kErrorUnspecified);
    // 1223 is the Windows number for a cancelled operation. The state's code is only the
    // unspecified one, so the number in the text is what identifies the cancellation.
    EXPECT_NE(outcome.cause.find("1223"), std::string::npos) << outcome.cause;
  }
  // Only the caller disconnected, yet the service end has to notice this and close too, each
  // reporting it through its handler.
  ASSERT_TRUE(waitFor([&] { return callerClosed_ == 1 && serviceClosed_ == 1; }));
  // A call queued on the closed connection fails at once.
  Pending late;
  auto call = makeCall("echo");
  call->completion = late.completion();
  callerEnd_->sendCall(std::move(call));
  Outcome outcome = late.get();
  EXPECT_FALSE(outcome.ok);
  EXPECT_NE(outcome.cause.find("1223"), std::string::npos) << outcome.cause;
  service_.releaseHeld();  // answers into a closed connection are dropped
}

TEST(MpsRawPeerTest, APeerClosingMidFrameFailsEveryPendingCall) {
  auto agency = Agency::create();
  ASSERT_TRUE(agency->startThreads(Agency::kStartWorkerPool));
  // The first row stops after two of the four header bytes. In the second the header announces
  // 0x64, that is 100 bytes, of which six follow. The third writes nothing, so the stream ends on
  // a frame boundary with calls still waiting. The last one is a complete header with a kind that
  // the check refuses.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;  // what the peer writes before it closes
  } cases[] = {
      {"inside a header", {0x01, 0x00}},
      {"inside a body", {0x01, 0x00, 0x64, 0x00, 'b', 'p', 'l', 'i', 's', 't'}},
      {"between frames", {}},
      {"a frame of unknown kind", {0x09, 0x00, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    std::atomic<int> closed{0};
    auto connection = MpsConnection::create(*agency, UniqueFd(fds[0]), nullptr,
                                            [&](uint32_t, ErrorState*) { ++closed; });
    connection->start();
    std::vector<std::unique_ptr<Pending>> pending;
    for (int i = 0; i < 3; ++i) {
      pending.push_back(std::make_unique<Pending>());
      auto call = makeCall("echo");
      call->completion = pending.back()->completion();
      connection->sendCall(std::move(call));
    }
    // Read the three calls so that they are waiting for answers.
    UniqueFd peer(fds[1]);
    // The three calls must be in flight before the peer acts, or a later one could fail for being
    // sent on a closed connection instead. The peer never reads them.
    ASSERT_TRUE(waitFor([&] { return connection->callsInFlight() == 3 && !(connection->flags() & 1); }))
        << c.name;
    if (!c.bytes.empty()) {
      ASSERT_EQ(::write(peer.get(), c.bytes.data(), c.bytes.size()), ssize_t(c.bytes.size()));
    }
    // With the unknown kind the peer stays open, so the connection has to close on its own
    // account. In the other rows the peer's closing ends it. empty() is tested first because
    // bytes[0] needs an element.
    if (c.bytes.empty() || c.bytes[0] != 0x09) peer.reset();
    for (auto& p : pending) {
      Outcome outcome = p->get();
      EXPECT_FALSE(outcome.ok) << c.name;
      EXPECT_NE(outcome.cause.find("1223"), std::string::npos) << c.name << ": " << outcome.cause;
    }
    // `closed` lives in this pass of the loop and the handler refers to it, so the pass must not
    // end before the handler has run.
    EXPECT_TRUE(waitFor([&] { return closed == 1; })) << c.name;
    EXPECT_TRUE(connection->closed()) << c.name;
  }
  agency->stopThreads();
}

TEST(MpsRawPeerTest, ANotificationWithAnEmptyBodyArrivesAsAnEmptyDictionary) {
  auto agency = Agency::create();
  ASSERT_TRUE(agency->startThreads(Agency::kStartWorkerPool));
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  std::promise<uint32_t> entries;
  std::atomic<int> closed{0};
  auto connection = MpsConnection::create(
      *agency, UniqueFd(fds[0]),
      [&](std::unique_ptr<MpsMessage>& message, MpsConnection&, ErrorState* failure) {
        EXPECT_EQ(message->kind, MessageKind::Notification);
        EXPECT_TRUE(parseBody__mps(message.get(), failure));
        // 999 stands for a missing dictionary and cannot be mistaken for the expected count of 0.
        entries.set_value(message->dict ? entryCount__value(message->dict) : 999);
        return false;
      },
      [&](uint32_t, ErrorState*) { ++closed; });
  connection->start();
  UniqueFd peer(fds[1]);
  // Kind 2, slot 0 and length 0: a complete frame with no body after it.
  const uint8_t frame[] = {0x02, 0x00, 0x00, 0x00};
  ASSERT_EQ(::write(peer.get(), frame, 4), 4);
  auto future = entries.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(future.get(), 0u);
  peer.reset();
  // The handlers refer to locals of this test, so it waits for the connection to close before it
  // returns.
  EXPECT_TRUE(waitFor([&] { return closed == 1; }));
  agency->stopThreads();
}

// Reads exactly `count` bytes (waiting at most 10 s for each part), keeping
// the descriptors that arrive with them.
bool readExactly(int fd, uint8_t* buffer, size_t count, std::vector<UniqueFd>* descriptors) {
  size_t done = 0;
  while (done < count) {
    pollfd ready{fd, POLLIN, 0};
    // Only 1 means that the socket is ready: 0 is a timeout and -1 an error. The limit applies to
    // each read, so a slow sender can take longer in all.
    if (::poll(&ready, 1, 10000) != 1) return false;
    iovec part{buffer + done, count - done};
    // Room for eight descriptors, aligned because the cmsghdr structures are read in place. Buffer
    // and header are set up anew on each pass, since recvmsg overwrites msg_controllen with the
    // length it received.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    // Zero means that the peer closed before all the bytes had come, which counts as a failure
    // like an error does.
    if (n <= 0) return false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      // CMSG_LEN(0) is the size of the control header alone, so the remainder divided by the size
      // of an int is the number of descriptors. For two descriptors it is 8 / 4 = 2.
      for (size_t i = 0; i < (c->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i) {
        int received;
        // Copied bytewise because the data part of a control message need not be aligned for an
        // int.
        std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof received);
        descriptors->emplace_back(received);
      }
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Messages queued behind each other go out in gathered writes. A burst much
// larger than the socket's buffer (so writes stop part-way through a frame),
// with empty bodies, bodies of the largest size and an answer carrying a
// descriptor among them, must arrive byte for byte in order, the descriptor
// with its own frame, and every message must complete once.
TEST(MpsRawPeerTest, ABurstOfQueuedMessagesArrivesWholeAndInOrder) {
  auto agency = Agency::create();
  ASSERT_TRUE(agency->startThreads(Agency::kStartWorkerPool));
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  const int small = 4096;
  // The sending side gets a buffer far smaller than the burst, and the option is set before the
  // connection takes over the descriptor.
  ASSERT_EQ(::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  std::atomic<int> closed{0};
  auto connection = MpsConnection::create(
      *agency, UniqueFd(fds[0]), [](std::unique_ptr<MpsMessage>&, MpsConnection&, ErrorState*) { return false; },
      [&](uint32_t, ErrorState*) { ++closed; });
  connection->start();
  UniqueFd peer(fds[1]);

  constexpr int kCount = 300;
  constexpr int kWithDescriptor = 150;
  // The size depends on the index alone, so sender and checks agree without a shared table.
  // Indexes 7, 57 and so on are empty, 13, 63 and so on have the largest size, and the rest vary:
  // 3 gives 23757 % 20000 = 3757. The message with the descriptor, 150, has 7850 bytes.
  auto bodySize = [](int i) -> size_t {
    if (i % 50 == 7) return 0;
    if (i % 50 == 13) return kMaxBodyLength;
    return static_cast<size_t>(i * 7919 % 20000);
  };
  std::atomic<int> completed{0};
  // All queued in one task of the connection's queue: they wait behind the
  // first write and leave together.
  connection->queue().postTask([&] {
    for (int i = 0; i < kCount; ++i) {
      auto message = createMessage__mps(nullptr);
      message->kind = i == kWithDescriptor ? MessageKind::Answer : MessageKind::Notification;
      message->slot = static_cast<uint8_t>(i % 32);
      uint8_t* body = bodySize(i) ? reserveBody__mps(message.get(), bodySize(i), nullptr) : nullptr;
      // The pattern starts at the message's index, cut to a byte, so neighbouring bodies differ
      // from their first byte and a shifted or swapped one is noticed.
      for (size_t b = 0; b < bodySize(i); ++b) body[b] = static_cast<uint8_t>(i + b);
      if (i == kWithDescriptor) message->fdsToSend.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
      message->completion = [&](bool ok, std::unique_ptr<MpsMessage>, ErrorState*) {
        EXPECT_TRUE(ok);
        ++completed;
      };
      connection->sendMessageOnQueue(std::move(message));
    }
  });

  for (int i = 0; i < kCount; ++i) {
    uint8_t header[kFrameHeaderSize];
    // New for each frame and filled by both reads, header and body. A descriptor that arrived with
    // a neighbouring frame would therefore be counted there and fail the check.
    std::vector<UniqueFd> received;
    ASSERT_TRUE(readExactly(peer.get(), header, sizeof header, &received)) << "frame " << i;
    const MessageFrame frame = decodeFrameHeader(header);
    EXPECT_EQ(frame.kind, static_cast<uint8_t>(i == kWithDescriptor ? MessageKind::Answer
                                                                       : MessageKind::Notification));
    EXPECT_EQ(frame.slot, i % 32);
    // This must stop the test at once: with a wrong length the next header would be read from the
    // middle of a body, and each later message would mislead.
    ASSERT_EQ(frame.bodyLength, bodySize(i)) << "frame " << i;
    std::vector<uint8_t> body(frame.bodyLength);
    ASSERT_TRUE(readExactly(peer.get(), body.data(), body.size(), &received)) << "frame " << i;
    for (size_t b = 0; b < body.size(); ++b)
      ASSERT_EQ(body[b], static_cast<uint8_t>(i + b)) << "frame " << i << " byte " << b;
    EXPECT_EQ(received.size(), i == kWithDescriptor ? 1u : 0u) << "frame " << i;
  }
  // Receiving the last byte does not mean that the sender's completions have run, so they are
  // waited for separately.
  EXPECT_TRUE(waitFor([&] { return completed == kCount; }));
  peer.reset();
  EXPECT_TRUE(waitFor([&] { return closed == 1; }));
  agency->stopThreads();
}

// Writes `bytes` in one system call, with `descriptors` as SCM_RIGHTS.
void writeWithDescriptors(int fd, const std::vector<uint8_t>& bytes, const std::vector<int>& descriptors) {
  // An iovec has no const pointer, although sendmsg only reads from it.
  iovec part{const_cast<uint8_t*>(bytes.data()), bytes.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)];
  if (!descriptors.empty()) {
    message.msg_control = control;
    // The total length counts the padding after the data, hence CMSG_SPACE, while cmsg_len below
    // counts only header and data, hence CMSG_LEN. Without descriptors the control fields stay
    // zero and no control message is sent.
    message.msg_controllen = CMSG_SPACE(sizeof(int) * descriptors.size());
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
    std::memcpy(CMSG_DATA(c), descriptors.data(), sizeof(int) * descriptors.size());
  }
  // All the bytes have to go in this one call, because the descriptors belong to the write that
  // carries them. MSG_NOSIGNAL turns a closed peer into an error result instead of a SIGPIPE that
  // would end the test program.
  ASSERT_EQ(::sendmsg(fd, &message, MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// The reading side takes whatever the socket holds and cuts it into frames.
// Frames written together, frames of the largest size back to back, a frame
// cut across three writes (its header too) and frames written alone with
// descriptors must each arrive whole, in order, and every descriptor with the
// frame whose write carried it, also when one read takes frames written
// before it and the reader lags far behind the writer.
TEST(MpsRawPeerTest, FramesWrittenTogetherAreCutApartAndEachDescriptorStaysWithItsFrame) {
  auto agency = Agency::create();
  ASSERT_TRUE(agency->startThreads(Agency::kStartWorkerPool));
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  struct Arrived {
    std::vector<uint8_t> body;
    std::vector<ino_t> descriptors;  // what each received descriptor opens
  };
  std::mutex mutex;
  std::vector<Arrived> arrived;
  std::atomic<int> closed{0};
  auto connection = MpsConnection::create(
      *agency, UniqueFd(fds[0]),
      [&](std::unique_ptr<MpsMessage>& message, MpsConnection&, ErrorState*) {
        Arrived one;
        one.body.assign(message->body.data, message->body.data + message->body.length);
        for (const UniqueFd& fd : message->receivedFds) {
          struct stat st {};
          // A received descriptor has a number of its own, so the inode it opens is recorded
          // instead. 0 marks one that fstat could not examine.
          one.descriptors.push_back(::fstat(fd.get(), &st) == 0 ? st.st_ino : 0);
        }
        std::lock_guard lock(mutex);
        arrived.push_back(std::move(one));
        return false;
      },
      [&](uint32_t, ErrorState*) { ++closed; });
  UniqueFd peer(fds[1]);

  std::vector<std::vector<uint8_t>> bodies;
  std::vector<std::vector<ino_t>> expectedDescriptors;
  // Builds a frame and at once notes its body and descriptors as expected, so it must be called in
  // the order in which the frames are written. The body pattern starts at 31 times the number of
  // earlier frames: the third frame starts with 62.
  auto frame = [&](size_t size, std::vector<ino_t> descriptors = {}) {
    std::vector<uint8_t> bytes(kFrameHeaderSize + size);
    MessageFrame header;
    header.kind = static_cast<uint8_t>(MessageKind::Notification);
    header.bodyLength = static_cast<uint16_t>(size);
    encodeFrameHeader(header, bytes.data());
    for (size_t b = 0; b < size; ++b) bytes[kFrameHeaderSize + b] = static_cast<uint8_t>(bodies.size() * 31 + b);
    bodies.emplace_back(bytes.begin() + kFrameHeaderSize, bytes.end());
    expectedDescriptors.push_back(std::move(descriptors));
    return bytes;
  };
  auto joined = [&](size_t count, size_t size) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < count; ++i) {
      // Size 0 asks for varying lengths, i % 300, so that short frames and an empty one come in
      // the same write. Any other size is used for all the frames.
      const std::vector<uint8_t> one = frame(size ? size : i % 300);
      bytes.insert(bytes.end(), one.begin(), one.end());
    }
    return bytes;
  };
  UniqueFd nullFile(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  UniqueFd selfFile(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  struct stat nullStat {}, selfStat {};
  ASSERT_EQ(::fstat(nullFile.get(), &nullStat), 0);
  ASSERT_EQ(::fstat(selfFile.get(), &selfStat), 0);

  // Queued before the reader starts, so its first read takes 200 frames and
  // stops at the write with descriptors.
  writeWithDescriptors(peer.get(), joined(200, 0), {});
  writeWithDescriptors(peer.get(), frame(40, {nullStat.st_ino, selfStat.st_ino}),
                       {nullFile.get(), selfFile.get()});
  writeWithDescriptors(peer.get(), joined(3, 0), {});
  writeWithDescriptors(peer.get(), frame(0, {selfStat.st_ino}), {selfFile.get()});
  // The reader has to run from here on. The large frames that follow can fill the socket's buffer,
  // and a blocking write would then wait for ever.
  connection->start();
  // Then faster than the reader: the largest frames back to back, a frame
  // in three writes, a frame of the largest size with a descriptor.
  writeWithDescriptors(peer.get(), joined(4, kMaxBodyLength), {});
  const std::vector<uint8_t> cut = frame(1000);
  // The 1004 bytes are cut after 2, in the middle of the header, and after 500, which leaves 504
  // for the last write.
  writeWithDescriptors(peer.get(), {cut.begin(), cut.begin() + 2}, {});
  writeWithDescriptors(peer.get(), {cut.begin() + 2, cut.begin() + 500}, {});
  writeWithDescriptors(peer.get(), {cut.begin() + 500, cut.end()}, {});
  writeWithDescriptors(peer.get(), frame(kMaxBodyLength, {nullStat.st_ino}), {nullFile.get()});
  writeWithDescriptors(peer.get(), joined(50, 0), {});

  // Waiting for at least the expected number lets a surplus frame through to the exact comparison
  // below, which then reports it, instead of a timeout.
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard lock(mutex);
    return arrived.size() >= bodies.size();
  }));
  // Held until the test ends. That does not block the closing below, because the closed handler
  // only raises an atomic counter.
  std::lock_guard lock(mutex);
  ASSERT_EQ(arrived.size(), bodies.size());
  for (size_t i = 0; i < bodies.size(); ++i) {
    EXPECT_EQ(arrived[i].body, bodies[i]) << "frame " << i;
    EXPECT_EQ(arrived[i].descriptors, expectedDescriptors[i]) << "frame " << i;
  }
  peer.reset();
  EXPECT_TRUE(waitFor([&] { return closed == 1; }));
  agency->stopThreads();
}

// ---- the client against a listening service --------------------------------------

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    agency_ = Agency::create();
    ASSERT_TRUE(agency_->startThreads(Agency::kStartWorkerPool | Agency::kStartTimerThread));
    // An array and not a literal, because mkdtemp writes the chosen name over the X's. A directory
    // for each test keeps the socket paths apart.
    char pattern[] = "/tmp/qx-mps-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    directory_ = pattern;
    path_ = directory_ + "/vaultd.sock";
  }
  void TearDown() override {
    // The service goes first, since closing its connections still needs the agency's threads.
    stopService();
    agency_->stopThreads();
    ::rmdir(directory_.c_str());
  }

  void startService(bool refuseEveryone = false) {
    ErrorState state;
    listener_ = MpsListener::create(
        path_,
        [this, refuseEveryone](UniqueFd socket, const ucred& peer) {
          // A peer that is turned down still gets a connection, with a handler that answers with
          // the reason. Closing the socket instead would leave the caller without an explanation.
          bool allowed = isPeerAllowed(peer) && !refuseEveryone;
          auto connection = MpsConnection::create(
              *agency_, std::move(socket), allowed ? service_.handler() : refusingIncomingHandler(),
              [](uint32_t, ErrorState*) {});
          connection->start();
          std::lock_guard lock(mutex_);
          // The list keeps the connection alive after this handler returns and lets stopService()
          // find it. It is locked because the test thread uses it too.
          connections_.push_back(connection);
        },
        &state);
    ASSERT_TRUE(listener_) << state.text();
  }
  void stopService() {
    // The listener goes first so that no connection is added while the list is emptied. All
    // connections are told to disconnect before the first is waited for. A second call, as in
    // TearDown after a test that stopped the service, finds nothing left to do.
    listener_.reset();
    std::vector<std::shared_ptr<MpsConnection>> connections;
    {
      std::lock_guard lock(mutex_);
      connections.swap(connections_);
    }
    for (auto& c : connections) c->disconnect();
    for (auto& c : connections) EXPECT_TRUE(waitFor([&] { return c->closed(); }));
  }
  // Posts one call and blocks until its completion has run, so successive uses never overlap.
  // Tests that need calls in flight post them themselves.
  Outcome call(MpsClient& client, const char* function, const char* text = nullptr) {
    Pending pending;
    auto message = makeCall(function, text);
    message->completion = pending.completion();
    client.postCall(std::move(message));
    return pending.get();
  }

  std::unique_ptr<Agency> agency_;
  std::string directory_, path_;
  TestService service_;
  std::unique_ptr<MpsListener> listener_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<MpsConnection>> connections_;
};

TEST_F(ClientTest, EachCallFailsWhileNobodyListensAndSucceedsOnceTheServiceStarts) {
  MpsClient client(*agency_, path_);
  // The second pass shows that a failed attempt does not leave the client stuck: it tries to
  // connect again and reports the same cause.
  for (int i = 0; i < 2; ++i) {
    Outcome outcome = call(client, "echo", "early");
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.code, kErrorUnspecified);
    EXPECT_NE(outcome.cause.find("Cannot connect"), std::string::npos) << outcome.cause;
  }
  startService();
  Outcome outcome = call(client, "echo", "late");
  ASSERT_TRUE(outcome.ok) << outcome.cause;
  EXPECT_TRUE(readAnswer__mps(outcome.call.get(), nullptr));
  EXPECT_EQ(stringOf(outcome.call->dict, "sText"), "late");
}

TEST_F(ClientTest, TheClientReconnectsAfterTheServiceRestarts) {
  startService();
  MpsClient client(*agency_, path_);
  ASSERT_TRUE(call(client, "echo", "one").ok);
  EXPECT_EQ(client.state(), MpsClient::kPumping);
  // A call in flight when the service goes away fails; it does not hang.
  Pending inFlight;
  auto held = makeCall("hold");
  held->completion = inFlight.completion();
  client.postCall(std::move(held));
  ASSERT_TRUE(waitFor([&] { return service_.heldCount() == 1; }));
  stopService();
  Outcome lost = inFlight.get();
  EXPECT_FALSE(lost.ok);
  // The held call belongs to the old connection, so its answer goes nowhere. Releasing it empties
  // the service's list before the restart.
  service_.releaseHeld();
  startService();
  // Nobody tells the client about the restart. Posting the next call is enough to make it connect
  // anew.
  Outcome outcome = call(client, "echo", "two");
  ASSERT_TRUE(outcome.ok) << outcome.cause;
  EXPECT_TRUE(readAnswer__mps(outcome.call.get(), nullptr));
  EXPECT_EQ(stringOf(outcome.call->dict, "sText"), "two");
}

TEST_F(ClientTest, CallsFromManyThreadsAllCompleteAndEachThreadsCallsKeepTheirOrder) {
  startService();
  MpsClient client(*agency_, path_);
  // 32 calls: as many as there are slots, so none is refused.
  constexpr int kThreads = 4, kEach = 8;
  std::mutex mutex;
  std::vector<std::vector<int>> completed(kThreads);
  std::atomic<int> failures{0};
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto message = makeCall("echo", std::to_string(i).c_str());
        // t and i are captured by value because they change or end while calls are still open. The
        // rest is captured by reference and stays alive, since the test waits until all 32 calls
        // are done.
        message->completion = [&, t, i](bool ok, std::unique_ptr<MpsMessage>, ErrorState*) {
          if (!ok) ++failures;
          std::lock_guard lock(mutex);
          completed[static_cast<size_t>(t)].push_back(i);
          // Raised after the entry is stored, so once it reads 32 the lists are complete and can
          // be read without the lock.
          ++done;
        };
        client.postCall(std::move(message));
      }
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(waitFor([&] { return done == kThreads * kEach; }));
  EXPECT_EQ(failures.load(), 0);
  // One thread's calls leave in order and the service answers in order.
  for (int t = 0; t < kThreads; ++t) {
    // Only the order within one thread is checked, as calls of different threads may interleave in
    // any way.
    for (int i = 0; i < kEach; ++i) {
      EXPECT_EQ(completed[static_cast<size_t>(t)][static_cast<size_t>(i)], i);
    }
  }
}

TEST_F(ClientTest, ADescriptorSentWithTheAnswerReadsTheFile) {
  startService();
  std::string file = directory_ + "/payload.txt";
  {
    // The inner block closes the file before the service is asked to open it.
    UniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(out);
    ASSERT_EQ(::write(out.get(), "recovered bytes", 15), 15);
  }
  MpsClient client(*agency_, path_);
  Outcome outcome = call(client, "openFile", file.c_str());
  ::unlink(file.c_str());  // the descriptor keeps the file readable
  ASSERT_TRUE(outcome.ok) << outcome.cause;
  ASSERT_TRUE(outcome.call->answer);
  ASSERT_EQ(outcome.call->answer->receivedFds.size(), 1u);
  int fd = outcome.call->answer->receivedFds[0].get();
  // The flag must be set on the received descriptor, because close-on-exec does not travel with
  // it.
  EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  char buffer[32] = {};
  // pread names its offset, so the result does not depend on the file position, which a passed
  // descriptor shares with the original. The buffer has room for 32 bytes, so getting 15 also
  // shows that the file ends there.
  ASSERT_EQ(::pread(fd, buffer, sizeof buffer, 0), 15);
  EXPECT_EQ(std::string(buffer, 15), "recovered bytes");
  // A call that fails carries no descriptor.
  Outcome missing = call(client, "openFile", (directory_ + "/absent").c_str());
  ASSERT_TRUE(missing.ok);
  EXPECT_TRUE(missing.call->answer->receivedFds.empty());
  EXPECT_FALSE(readAnswer__mps(missing.call.get(), nullptr));
  // An answer with more descriptors than a frame carries becomes a failure
  // answer saying so, and the connection stays usable.
  Outcome many = call(client, "openMany", "");
  ASSERT_TRUE(many.ok) << many.cause;
  EXPECT_TRUE(many.call->answer->receivedFds.empty());
  ErrorState manyState;
  EXPECT_FALSE(readAnswer__mps(many.call.get(), &manyState));
  EXPECT_NE(manyState.text().find("Too many descriptors"), std::string::npos) << manyState.text();
  // The file has been unlinked by now, so the service can only answer with a failure. `ok` is
  // still true because the exchange completed, and that is all this needs to show that the
  // connection works.
  Outcome again = call(client, "openFile", file.c_str());
  EXPECT_TRUE(again.ok) << again.cause;
}

TEST_F(ClientTest, ClosingTheClientFailsQueuedAndInFlightCallsThenReturns) {
  startService();
  auto client = std::make_unique<MpsClient>(*agency_, path_);
  std::vector<std::unique_ptr<Pending>> pending;
  for (int i = 0; i < 40; ++i) {  // 32 in flight at most; the rest wait or are refused
    pending.push_back(std::make_unique<Pending>());
    auto message = makeCall("hold");
    message->completion = pending.back()->completion();
    client->postCall(std::move(message));
  }
  // One held call is enough to know that the connection is up. The others may be in flight, queued
  // or refused when the client closes.
  ASSERT_TRUE(waitFor([&] { return service_.heldCount() >= 1; }));
  client->close();
  EXPECT_EQ(client->state(), MpsClient::kClosed);
  int cancelled = 0, refused = 0;
  for (auto& p : pending) {
    Outcome outcome = p->get();
    EXPECT_FALSE(outcome.ok);
    if (outcome.cause.find("1223") != std::string::npos) ++cancelled;
    if (outcome.code == kErrorNoMemory) ++refused;
  }
  // How many calls fall into each group depends on timing, so only the sum is fixed: each of the
  // 40 was either cancelled or refused for want of a slot.
  EXPECT_EQ(cancelled + refused, 40);
  // A call after the close fails at once.
  Outcome late = call(*client, "echo");
  EXPECT_FALSE(late.ok);
  client.reset();
  service_.releaseHeld();
}

TEST_F(ClientTest, APeerThatIsNotAllowedGetsAFailureAnswerSayingWhy) {
  startService(/*refuseEveryone=*/true);
  MpsClient client(*agency_, path_);
  Outcome outcome = call(client, "echo", "secret");
  ASSERT_TRUE(outcome.ok);
  ErrorState state;
  EXPECT_FALSE(readAnswer__mps(outcome.call.get(), &state));
  EXPECT_EQ(state.text(), kPeerRefusedText);
  // The service's handler was never reached, so the refusal came from the handler that
  // startService() chose for this peer.
  EXPECT_EQ(service_.calls(), 0);
}

TEST(SocketAccessTest, ConnectingToABusyServiceWaitsForAFreeSlotThenGivesUp) {
  char pattern[] = "/tmp/qx-busy-XXXXXX";
  ASSERT_TRUE(::mkdtemp(pattern));
  std::string path = std::string(pattern) + "/busy.sock";
  UniqueFd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(listening.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listening.get(), 0), 0);
  // Fill the backlog until a non-blocking connect is refused as busy.
  std::vector<UniqueFd> waiting;
  // A backlog of 0 still lets some connections queue on Linux, and how many is not assumed: the
  // loop runs until connect fails with EAGAIN. 64 only bounds it.
  for (int i = 0; i < 64; ++i) {
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ASSERT_EQ(errno, EAGAIN);
      break;
    }
    waiting.push_back(std::move(socket));
  }
  ErrorState state;
  UniqueFd client;
  auto start = std::chrono::steady_clock::now();
  // The call must use up its 150 ms before failing. The time is taken from steady_clock, which
  // changes to the system time do not affect.
  EXPECT_FALSE(connectUnixSocket(path, 150, &client, &state));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
  EXPECT_EQ(state.code, kErrorUnspecified);
  // A slot that frees up during the wait is taken.
  std::thread acceptor([&] {
    std::this_thread::sleep_for(50ms);
    // Accepting one queued connection after 50 ms frees a place well within the 2000 ms that the
    // second attempt may wait.
    UniqueFd accepted(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
  });
  ErrorState second;
  EXPECT_TRUE(connectUnixSocket(path, 2000, &client, &second)) << second.text();
  acceptor.join();
  ::unlink(path.c_str());
  ::rmdir(pattern);
}

TEST(SocketAccessTest, TheSocketPathComesFromTheEnvironmentWhenSet) {
  const char* saved = std::getenv(kVaultdSocketEnvironment);
  // The value is copied now because changing the environment may invalidate the pointer from
  // getenv. Afterwards `saved` only tells whether the variable was set, so that an unset one is
  // removed again and not left empty.
  std::string keep = saved ? saved : "";
  ::unsetenv(kVaultdSocketEnvironment);
  EXPECT_EQ(vaultdSocketPath(), "/run/com.zentavo.vaultd.sock");
  ::setenv(kVaultdSocketEnvironment, "/tmp/elsewhere.sock", 1);
  EXPECT_EQ(vaultdSocketPath(), "/tmp/elsewhere.sock");
  if (saved)
    ::setenv(kVaultdSocketEnvironment, keep.c_str(), 1);
  else
    ::unsetenv(kVaultdSocketEnvironment);
}

TEST(SocketAccessTest, RootIsAllowedAndTheListeningSocketHasMode0660) {
  // The fields of ucred are process, user and group, so this is user 0. The next one differs in
  // its ids, not in the process number.
  ucred root{1, 0, 0};
  EXPECT_TRUE(isPeerAllowed(root));
  ucred nobody{1, 65534, 65534};
  EXPECT_FALSE(isPeerAllowed(nobody));
  char pattern[] = "/tmp/qx-sock-XXXXXX";
  ASSERT_TRUE(::mkdtemp(pattern));
  std::string path = std::string(pattern) + "/s.sock";
  UniqueFd socket;
  ErrorState state;
  ASSERT_TRUE(listenUnixSocket(path, 0660, "disk", &socket, &state)) << state.text();
  struct stat info{};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0660u);
  UniqueFd client;
  // Connecting succeeds before anyone accepts, because the connection waits in the backlog. That
  // lets one thread play both sides here.
  ASSERT_TRUE(connectUnixSocket(path, 0, &client, &state)) << state.text();
  UniqueFd accepted(::accept4(socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ucred peer{};
  ASSERT_TRUE(readPeerCredentials(accepted.get(), &peer, &state));
  // Both ends belong to this process, so the kernel must report its own process and user ids as
  // the peer's.
  EXPECT_EQ(peer.pid, ::getpid());
  EXPECT_EQ(peer.uid, ::getuid());
  ::unlink(path.c_str());
  ::rmdir(pattern);
}

// A runner that was stopped: it takes no task.
class StoppedRunner final : public TaskRunner {
 public:
  bool postTask(std::function<void()>) override { return false; }
};

// When the completion queue's runner has stopped, the queue runs a posted
// task itself: the operation's callback must still come exactly once.
TEST(SocketEndpointTest, ACompletionOnAStoppedRunnerCallsBackOnce) {
  auto agency = Agency::create();
  ASSERT_TRUE(agency->startThreads(Agency::kStartWorkerPool));
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd peer(pair[1]);
  // The bytes are written before the read begins, so the read can finish at once and does not
  // depend on a worker thread.
  ASSERT_EQ(::write(peer.get(), "abc", 3), 3);
  StoppedRunner runner;
  auto completions = SerialQueue::create(runner);
  {
    // The inner block ends the endpoint while the agency and the completion queue it was given
    // still exist, and before the threads stop.
    SocketEndpoint endpoint(*agency, UniqueFd(pair[0]), *completions);
    uint8_t buffer[8];
    int calls = 0;
    size_t got = 0;
    ErrorState state;
    ASSERT_TRUE(endpoint.readSome(
        buffer, sizeof buffer,
        [&](bool ok, size_t done) {
          ++calls;
          if (ok) got = done;
        },
        &state));
    // Nothing is waited for here: the callback must already have run when readSome returns. It
    // reports 3 bytes although the buffer holds 8, so a read ends with what is there and does not
    // wait to fill the buffer.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(got, 3u);
    EXPECT_FALSE(endpoint.readRunning());
  }
  agency->stopThreads();
}

}  // namespace
}  // namespace qx
