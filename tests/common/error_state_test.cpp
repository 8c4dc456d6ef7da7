/*
 * Exercises the error state: a numeric code plus a chain of causes that text() spells out newest
 * first. Each test builds fresh states on the stack, feeds them through the functions ending in
 * __cause, and compares the code, the cause pointer and the spelled text. Results are compared as
 * well, because callers return them directly to report success or failure. The spelling also
 * depends on a library flavour held outside the state, which the table test switches through a
 * guard.
 */
#include "common/error/error_state.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/common/flavour_guard.h"

namespace qx {
namespace {

using test::FlavourGuard;

struct CodeText {
  ErrorCode code;
  const char* desktop;
  const char* service;
};

TEST(ErrorState, StaticTextsOfBothFlavours) {
  // Codes 25 to 31 spell alike in both flavours, while 32 to 34 have a text of their own only on
  // the desktop. A code without a text, such as 40, 1001 or the negative -3, falls back to the
  // unspecified one.
  const CodeText table[] = {
      {25, "Unspecified error.", "Unspecified error."},
      {26, "Data is not found.", "Data is not found."},
      {27, "Unexpected end.", "Unexpected end."},
      {28, "Misuse of a function.", "Misuse of a function."},
      {29, "Lack of memory.", "Lack of memory."},
      {30, "Execution is cancelled.", "Execution is cancelled."},
      {31, "Data exists already.", "Data exists already."},
      {32, "Damaged or incorrect data.", "Unspecified error."},
      {33, "Conflict during access to a data.", "Unspecified error."},
      {34, "Data is not reachable at the moment.", "Unspecified error."},
      {40, "Unspecified error.", "Unspecified error."},
      {1001, "Unspecified error.", "Unspecified error."},
      {-3, "Unspecified error.", "Unspecified error."},
  };
  for (const CodeText& row : table) {
    for (LibraryFlavour flavour : {LibraryFlavour::Desktop, LibraryFlavour::Service}) {
      // The guard covers both storing the code and spelling it, so a row holds whichever of the
      // two steps consults the flavour.
      FlavourGuard guard(flavour);
      ErrorState state;
      EXPECT_EQ(setCode__cause(&state, row.code), 0);
      EXPECT_EQ(state.code, row.code);
      EXPECT_EQ(state.text(), flavour == LibraryFlavour::Desktop ? row.desktop : row.service) << row.code;
    }
  }
}

TEST(ErrorState, NullStateIsIgnoredButResultsStay) {
  // A null state means that the caller does not want the cause. Results stay the same, so a caller
  // can return them without testing the pointer first.
  EXPECT_EQ(setCode__cause(nullptr, 26), 0);
  EXPECT_EQ(setText__cause(nullptr, "x", 1), 0);
  EXPECT_EQ(failFormatted__cause(nullptr, 0, "x %d", 1), 0);
  EXPECT_FALSE(checkErrno__cause(nullptr, EIO));
  EXPECT_TRUE(checkErrno__cause(nullptr, 0));
}

TEST(ErrorState, TextCauseWrapsTheOldCause) {
  ErrorState state;
  setText__cause(&state, "Vault is in transition state.");
  EXPECT_EQ(state.code, 25);
  EXPECT_EQ(state.text(), "Vault is in transition state.");

  ErrorState chained;
  // Unlike the implicit 25 above, a code set explicitly leaves a cause of its own, so its text
  // follows the new sentence after a space.
  setCode__cause(&chained, 25);
  std::string text = "Vault is in transition state.";
  setText__cause(&chained, text.data(), text.size());
  text.assign("overwritten, because the cause keeps its own copy");
  EXPECT_EQ(chained.text(), "Vault is in transition state. Unspecified error.");
}

TEST(ErrorState, TextWithCodeKeepsOrStoresTheCode) {
  ErrorState state;
  setText__cause(&state, 1001, "Db is corrupted.");
  EXPECT_EQ(state.code, 1001);
  EXPECT_EQ(state.text(), "Db is corrupted.");
  // Code 0 means that the stored code is kept: 1001 survives while the new text goes in front of
  // the old.
  setText__cause(&state, 0, "Cannot open live.db.");
  EXPECT_EQ(state.code, 1001);
  EXPECT_EQ(state.text(), "Cannot open live.db. Db is corrupted.");
}

TEST(ErrorState, FailFormattedActsOnlyOnZeroStatus) {
  ErrorState state;
  EXPECT_EQ(failFormatted__cause(&state, 1, "never %d", 1), 1);
  EXPECT_EQ(state.code, 0);
  EXPECT_EQ(state.cause, nullptr);

  setCode__cause(&state, 28);
  EXPECT_EQ(failFormatted__cause(&state, 0, "Bad index %d.", 7), 0);
  EXPECT_EQ(state.code, 28);
  EXPECT_EQ(state.text(), "Bad index 7. Misuse of a function.");

  ErrorState fresh;
  failFormattedCode__cause(&fresh, 0, 1000, "Db journal is not commited.");
  EXPECT_EQ(fresh.code, 1000);
}

TEST(ErrorState, FormattedTextIsCutTo255Bytes) {
  std::string longText(400, 'x');
  ErrorState state;
  setFormatted__cause(&state, 0, "%s", longText.c_str());
  EXPECT_EQ(state.code, 25);
  EXPECT_EQ(state.text(), std::string(255, 'x'));

  // A cut never splits a UTF-8 sequence: 254 ASCII bytes and "é".
  std::string mixed(254, 'a');
  // The two bytes of the letter would be bytes 255 and 256, so a plain cut at 255 would keep half
  // of it. The cut steps back and 254 bytes remain.
  mixed += "\xC3\xA9";
  ErrorState utf8;
  setFormatted__cause(&utf8, 0, "%s", mixed.c_str());
  EXPECT_EQ(utf8.text(), std::string(254, 'a'));
}

TEST(ErrorState, MoveStateHandsOverCodeAndCause) {
  ErrorState holder;
  setText__cause(&holder, 26, "No such volume.");
  ErrorState target;
  // The target starts with code 28 to show that a move replaces what was there: nothing of 28 is
  // spelled afterwards.
  setCode__cause(&target, 28);
  EXPECT_EQ(moveState__cause(&target, &holder), 26);
  EXPECT_EQ(target.code, 26);
  EXPECT_EQ(target.text(), "No such volume.");
  EXPECT_EQ(holder.code, 0);
  EXPECT_EQ(holder.cause, nullptr);

  ErrorState missing;
  EXPECT_EQ(moveState__cause(&missing, nullptr), 25);
  EXPECT_EQ(missing.text(), "Unspecified error.");

  ErrorState dropped;
  setText__cause(&dropped, "dropped");
  EXPECT_EQ(moveState__cause(nullptr, &dropped), 25);
  EXPECT_EQ(dropped.cause, nullptr);
}

TEST(ErrorState, ErrnoCausesSpellTheSystemText) {
  ErrorState state;
  EXPECT_FALSE(checkErrno__cause(&state, EACCES));
  EXPECT_EQ(state.code, 25);
  EXPECT_EQ(state.text(), std::string(std::strerror(EACCES)) + ". System error " + std::to_string(EACCES) + ".");

  // A failure that left errno at 0 must still carry a number, so EINVAL is reported instead.
  errno = 0;
  ErrorState zero;
  EXPECT_FALSE(checkLastError__cause(&zero, false));
  EXPECT_EQ(zero.text(), std::string(std::strerror(EINVAL)) + ". System error " + std::to_string(EINVAL) + ".");

  errno = ENOENT;
  ErrorState last;
  EXPECT_FALSE(checkLastError__cause(&last, false));
  EXPECT_NE(last.text().find("System error " + std::to_string(ENOENT) + "."), std::string::npos);
  EXPECT_TRUE(checkLastError__cause(&last, true));

  ErrorState kept;
  setCode__cause(&kept, 26);
  EXPECT_FALSE(checkErrnoIfNone__cause(&kept, EIO));
  EXPECT_EQ(kept.text(), "Data is not found.");
}

TEST(ErrorState, WindowsCausesOfTheMessageProtocol) {
  ErrorState state;
  setWinError__cause(&state, 5);
  EXPECT_EQ(state.text(), "Access is denied. Windows error 5.");
  // Setting another Windows error on the same state replaces the former cause: "Access is denied."
  // is gone from the text.
  setWinError__cause(&state, kWinErrorCancelled);
  EXPECT_EQ(state.code, 25);
  EXPECT_EQ(state.text(), "The operation was canceled by the user. Windows error 1223.");
  // The cast gives a negative int, which is spelled as eight hexadecimal digits rather than as a
  // signed decimal.
  setWinError__cause(&state, static_cast<int>(0x80070005u));
  EXPECT_EQ(state.text(), "Windows error 80070005.");
  setWinError__cause(&state, 99999);
  EXPECT_EQ(state.text(), "Windows error 99999.");
  EXPECT_TRUE(failWinError__cause(&state, 0));
  EXPECT_FALSE(failWinError__cause(&state, kWinErrorBrokenPipe));
  EXPECT_EQ(state.text(), "The pipe has been ended. Windows error 109.");
}

TEST(ErrorState, ChainsSpellIntoBoundedBuffers) {
  ErrorState state;
  setCode__cause(&state, 26);
  setText__cause(&state, "Record is missing.");
  char buffer[256];
  size_t length = spellBounded__cause(state.cause, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "Record is missing. Data is not found.");
  EXPECT_EQ(length, std::strlen(buffer));

  char tiny[7];
  // Seven bytes hold six characters and the terminator. The result counts what was written, 6, and
  // not the 37 characters of the whole chain.
  EXPECT_EQ(spellBounded__cause(state.cause, tiny, sizeof tiny), 6u);
  EXPECT_STREQ(tiny, "Record");

  EXPECT_EQ(spellToString(nullptr), "Unspecified error.");
}

TEST(ErrorState, MovingTheStructTransfersOwnership) {
  ErrorState first;
  setText__cause(&first, "moved");
  ErrorState second(std::move(first));
  EXPECT_EQ(first.cause, nullptr);
  EXPECT_EQ(second.text(), "moved");
  ErrorState third;
  third = std::move(second);
  EXPECT_EQ(third.text(), "moved");
  third.clear();
  EXPECT_EQ(third.code, 0);
}

}  // namespace
}  // namespace qx
