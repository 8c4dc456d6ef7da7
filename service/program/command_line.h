// The option parser of vaultd's command line: a getopt-like reader of long
// options after "--" and short ones after "-", with abbreviations, "=" values
// and blocks of short letters. One call of nextOption__cmdline reads one
// result; vaultd reads only the first.
//
// Not thread-safe; a parser belongs to one caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/error/error_state.h"

namespace qx::service {

struct OptionRow {
  char shortLetter;
  bool takesValue;
  const char* longName;
  int action;
};

// One entry of the prefix list: the kind ('L' long, 'S' short) and its text.
struct OptionPrefix {
  char type;
  const char* text;
};

enum ParserStatus : int {
  kParsedOption = 0,       // an option, or a plain argument (no option row)
  kShortValueMissing = 1,  // a short option's value is missing
  kNoArgumentsLeft = 2,
  kParserInternalError = -1,
  kLongValueMissing = -2,
  kUnknownOption = -4,
  kAmbiguousAbbreviation = -6,
  kTwoValuesInShortBlock = -8,
  kValueNotTaken = -10,
};

struct ParserResult {
  int status = kParserInternalError;
  int extraStatus = 0;  // rows matched beyond the first by an abbreviation
  const OptionRow* option = nullptr;
  // The value, the plain argument, or for an unknown option what was typed
  // (the long name up to "=", or the one letter).
  const char* text = nullptr;
  size_t textLength = 0;
  const OptionPrefix* prefix = nullptr;
};

struct CommandLineParser {
  // Behaviour flags.
  static constexpr uint32_t kShortValueFromNextArgument = 0x1;
  static constexpr uint32_t kLongValueAfterSeparator = 0x2;
  static constexpr uint32_t kLongValueFromNextArgument = 0x4;
  static constexpr uint32_t kAbbreviateLongNames = 0x8;

  const OptionRow* table = nullptr;
  size_t rowCount = 0;
  uint32_t flags = 0;
  const char* endOfOptions = "--";
  const char* valueSeparator = "=";
  const OptionPrefix* prefixes = nullptr;
  size_t prefixCount = 0;
  int remaining = 0;
  char** next = nullptr;
  // Position inside a block of short options: 0 none, negative after the
  // end-of-options text.
  ptrdiff_t shortPosition = 0;
  const OptionPrefix* shortPrefix = nullptr;
  bool pendingValue = false;
};

// The prefix list "L--" then "S-".
extern const OptionPrefix kDefaultOptionPrefixes[2];

void initParser__cmdline(CommandLineParser* parser, const OptionRow* table, size_t rowCount,
                         int argumentCount, char** firstArgument);
ParserResult nextOption__cmdline(CommandLineParser* parser);
// Each piece is written only when it fits; answers the characters written
// (the buffer is always terminated when it has room for it).
size_t describeError__cmdline(char* buffer, size_t length, const ParserResult& result,
                              const CommandLineParser* parser);
size_t spellOption__cmdline(char* buffer, size_t length, const ParserResult& result, bool withPrefix,
                            const CommandLineParser* parser);

// What vaultd was asked to do.
enum class ServiceAction : int {
  kInvalid = 0,
  kRunService = 1,
  kHelp = 2,
  kVersion = 3,
  kInstall = 4,
  kUninstall = 5,
  kConsole = 6,
};

// The five rows: help, version, install, uninstall, console.
extern const OptionRow kServiceOptions[5];

// Reads the first argument of `arguments` (the program name excluded) with
// every behaviour flag set. An invalid command line answers kInvalid and
// fills `state` with "Command line is invalid." over the parser's account.
ServiceAction SelectServiceAction(int argumentCount, char** arguments, ErrorState* state);

}  // namespace qx::service
