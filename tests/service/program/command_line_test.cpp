// The command line of vaultd: what each first argument selects and what an
// invalid one logs, through the parser and through the real program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error/library_flavour.h"
#include "service/program/command_line.h"
#include "tests/support/support.h"

namespace qx::service {
namespace {

// One row of the selection table. The arguments leave out the program name, and the cause stays
// empty where no error is expected.
struct ArgvCase {
  std::vector<std::string> arguments;
  ServiceAction action;
  std::string cause;  // the spelled cause of an invalid command line
};

// Builds an argv-like array whose entries point into the caller's strings, so that vector must
// outlive the result and must not be changed or moved meanwhile. It is taken by non-const
// reference because the entries are writable char pointers.
std::vector<char*> Pointers(std::vector<std::string>& arguments) {
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  // The closing null is not an argument: callers pass arguments.size() as the count, which is one
  // less than pointers.size().
  pointers.push_back(nullptr);
  return pointers;
}

// Only the first argument decides, so "--console" followed by the unknown "--x" still selects the
// console, and "-hv" gives help by its first letter. Long names may be shortened, as "--he" for
// help. A lone "--" runs the service, but after it "--help" counts as a plain word and is invalid.
// In a cause the part from "=" on is dropped: "--x=1" is reported as "--x".
const std::vector<ArgvCase> kCases = {
    {{}, ServiceAction::kRunService, ""},
    {{"--"}, ServiceAction::kRunService, ""},
    {{"-"}, ServiceAction::kInvalid, "Command line is invalid."},
    {{"word"}, ServiceAction::kInvalid, "Command line is invalid."},
    {{"install", "extra"}, ServiceAction::kInvalid, "Command line is invalid."},
    {{"--he"}, ServiceAction::kHelp, ""},
    {{"--v"}, ServiceAction::kVersion, ""},
    {{"-h"}, ServiceAction::kHelp, ""},
    {{"-hv"}, ServiceAction::kHelp, ""},
    {{"-d"}, ServiceAction::kConsole, ""},
    {{"-u"}, ServiceAction::kUninstall, ""},
    {{"--x"}, ServiceAction::kInvalid, "Command line is invalid. Unknown option --x"},
    {{"-x"}, ServiceAction::kInvalid, "Command line is invalid. Unknown option -x"},
    {{"--x=1"}, ServiceAction::kInvalid, "Command line is invalid. Unknown option --x"},
    {{"--help=1"}, ServiceAction::kInvalid, "Command line is invalid. Parameter given to --help"},
    {{"--install", "extra"}, ServiceAction::kInstall, ""},
    {{"--cons"}, ServiceAction::kConsole, ""},
    {{"--console", "--x"}, ServiceAction::kConsole, ""},
    {{"--", "--help"}, ServiceAction::kInvalid, "Command line is invalid."},
};

TEST(CommandLine, FirstArgumentSelectsTheAction) {
  // Copied on purpose: kCases is const, and Pointers needs strings it can hand out as writable.
  for (ArgvCase testCase : kCases) {
    std::vector<char*> pointers = Pointers(testCase.arguments);
    // A fresh state for each row keeps the cause of one row from showing up in the next.
    ErrorState state;
    const ServiceAction action =
        SelectServiceAction(static_cast<int>(testCase.arguments.size()), pointers.data(), &state);
    std::string joined;
    for (const std::string& argument : testCase.arguments) joined += "'" + argument + "' ";
    EXPECT_EQ(action, testCase.action) << joined;
    // Rows with a valid action compare against an empty cause, so an action that is right but
    // leaves an error text behind fails too.
    EXPECT_EQ(state.failed() ? state.text() : "", testCase.cause) << joined;
  }
}

// The parser's other statuses, with an option table that takes values.
TEST(CommandLine, ParserStatusesAndDescriptions) {
  // "quiet" and "quick" share the prefix "qu" to make an abbreviation ambiguous, and their letters
  // differ only in case. Only "output" takes a value.
  const OptionRow rows[] = {
      {'o', true, "output", 1},
      {'q', false, "quiet", 2},
      {'Q', false, "quick", 3},
  };
  struct ParserCase {
    std::vector<std::string> arguments;
    uint32_t flags;
    int status;
    std::string description;
    std::string text;
  };
  // The four lowest bits set. Two rows below use fewer: with 0x7 the same "--qu" is unknown
  // instead of ambiguous, and with 0x6 "-ovalue" is read as -o with the value "value".
  const uint32_t all = 0xF;
  // The expected text depends on the status: the value of an option, the bare name of an unknown
  // one ("qu" for "--qu"), or the word itself. A plain word also has the status kParsedOption, and
  // only its description, "Argument word", tells it apart here. An ambiguous name is described by
  // the first row that matches, --quiet.
  const std::vector<ParserCase> cases = {
      {{}, all, kNoArgumentsLeft, "End of options", ""},
      {{"--output=x"}, all, kParsedOption, "Option --output", "x"},
      {{"--output", "y"}, all, kParsedOption, "Option --output", "y"},
      {{"--output"}, all, kLongValueMissing, "Required parameter omitted for --output", ""},
      {{"--qu"}, all, kAmbiguousAbbreviation, "Ambiguous abbreviation --quiet", ""},
      {{"--qu"}, 0x7, kUnknownOption, "Unknown option --qu", "qu"},
      {{"-o"}, all, kShortValueMissing, "Required parameter omitted for -o", ""},
      {{"-ovalue"}, 0x6, kParsedOption, "Option -o", "value"},
      {{"-o", "v"}, all, kParsedOption, "Option -o", "v"},
      {{"word"}, all, kParsedOption, "Argument word", "word"},
      {{"-z"}, all, kUnknownOption, "Unknown option -z", "z"},
  };
  for (ParserCase testCase : cases) {
    std::vector<char*> pointers = Pointers(testCase.arguments);
    CommandLineParser parser;
    initParser__cmdline(&parser, rows, 3, static_cast<int>(testCase.arguments.size()), pointers.data());
    // Set after the parser is initialised and before its first read, so that the row's flags apply
    // to the one call made.
    parser.flags = testCase.flags;
    const ParserResult result = nextOption__cmdline(&parser);
    // The first row has no arguments, so element 0 may not be read there.
    const std::string label = testCase.arguments.empty() ? "(none)" : testCase.arguments[0];
    EXPECT_EQ(result.status, testCase.status) << label;
    char buffer[128];
    describeError__cmdline(buffer, sizeof buffer, result, &parser);
    EXPECT_EQ(std::string(buffer), testCase.description) << label;
    // The text is a pointer with a length and may be null, which counts as empty. The length
    // bounds the comparison, so nothing after it matters.
    EXPECT_EQ(result.text ? std::string(result.text, result.textLength) : "", testCase.text) << label;
  }
}

// Both a and b want a value, but the block "-ab" can take only one from the next argument. The
// first call gives "value" to a, the second reports b, and the third must go on at "-c" without
// returning "value" as a plain word.
TEST(CommandLine, ShortBlockWithTwoValuesAndTheValueArgumentIsSkipped) {
  const OptionRow rows[] = {{'a', true, "alpha", 1}, {'b', true, "beta", 2}, {'c', false, "gamma", 3}};
  std::vector<std::string> arguments = {"-ab", "value", "-c"};
  std::vector<char*> pointers = Pointers(arguments);
  CommandLineParser parser;
  // The first 3 counts the option rows, the second the arguments.
  initParser__cmdline(&parser, rows, 3, 3, pointers.data());
  parser.flags = 0xF;
  ParserResult first = nextOption__cmdline(&parser);
  EXPECT_EQ(first.status, kParsedOption);
  EXPECT_EQ(std::string(first.text), "value");
  EXPECT_EQ(nextOption__cmdline(&parser).status, kTwoValuesInShortBlock);
  ParserResult third = nextOption__cmdline(&parser);  // "value" is skipped as the pending value
  ASSERT_EQ(third.status, kParsedOption);
  // Fatal, since the next check dereferences the option.
  ASSERT_NE(third.option, nullptr);
  EXPECT_EQ(third.option->shortLetter, 'c');
  EXPECT_EQ(nextOption__cmdline(&parser).status, kNoArgumentsLeft);
}

// "Unknown option " takes 15 characters and the name 18, so with the terminator the whole text
// needs 34 bytes. In 20 bytes only the first piece fits. The two dashes alone would still fit, at
// 18 bytes, but they belong to the name and are left out with it. In 4 bytes not even the first
// piece fits, and the result is an empty string.
TEST(CommandLine, DescriptionsAreCutOnlyAtWholePieces) {
  std::vector<std::string> arguments = {"--unknown-and-long"};
  std::vector<char*> pointers = Pointers(arguments);
  CommandLineParser parser;
  initParser__cmdline(&parser, kServiceOptions, 5, 1, pointers.data());
  parser.flags = 0xF;
  const ParserResult result = nextOption__cmdline(&parser);
  char small[20];
  describeError__cmdline(small, sizeof small, result, &parser);
  EXPECT_EQ(std::string(small), "Unknown option ");
  char tiny[4];
  describeError__cmdline(tiny, sizeof tiny, result, &parser);
  EXPECT_EQ(std::string(tiny), "");
}

// The real program: what it writes and how it ends.
TEST(VaultdCommandLine, ProgramWritesTextsAndExitsZero) {
  struct ProgramCase {
    std::vector<std::string> arguments;
    std::string stderrText;
  };
  // Help and version texts come bare with a plain newline, while logged errors carry the prefix
  // "E:" and end in a carriage return and newline.
  const std::vector<ProgramCase> cases = {
      {{"--he"}, "No help!\n"},
      {{"-hv"}, "No help!\n"},
      {{"--v"}, "studio version.\n"},
      {{"--x"}, "E:Command line is invalid. Unknown option --x\r\n"},
      {{"word"}, "E:Command line is invalid.\r\n"},
      {{"--help=1"}, "E:Command line is invalid. Parameter given to --help\r\n"},
  };
  for (const ProgramCase& testCase : cases) {
    // Here the program path comes first, as in a real argv; the parser tests above leave it out of
    // both the array and the count.
    std::vector<std::string> argv = {VAULTD_PATH};
    argv.insert(argv.end(), testCase.arguments.begin(), testCase.arguments.end());
    const test::CommandResult run = test::RunCommand(argv, {}, 30);
    // Zero is expected for invalid command lines too, so a caller can tell them only by the error
    // output.
    EXPECT_EQ(run.exitCode, 0) << testCase.arguments[0];
    EXPECT_EQ(run.err, testCase.stderrText) << testCase.arguments[0];
    EXPECT_EQ(run.out, "") << testCase.arguments[0];
  }
}

// systemd sets these two variables for its services, and a test run started by a unit would
// inherit them, so they are removed to look like a start by hand. The exec replaces the shell,
// which makes the exit code the program's own.
TEST(VaultdCommandLine, ServiceModeStartedByHandNamesConsoleMode) {
  const test::CommandResult run =
      test::RunShell("unset NOTIFY_SOCKET INVOCATION_ID; exec '" + std::string(VAULTD_PATH) + "'", 30);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.err.find("\"vaultd --console\""), std::string::npos) << run.err;
  // rfind with position 0 tests only the start of the text, so the error has to be the first thing
  // written.
  EXPECT_EQ(run.err.rfind("E:", 0), 0u) << run.err;
}

}  // namespace
}  // namespace qx::service
