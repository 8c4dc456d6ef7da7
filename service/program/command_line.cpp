/*
 * Reads an argument list one result at a time and maps the first result to a service action. The
 * parser struct holds all progress: the next argument, how many remain, the place inside a block
 * of short letters, and whether a value taken by that block still has to be skipped. The main loop
 * settles that leftover state first, then classifies a fresh argument as end marker, long option,
 * short block or plain text. A parser must be initialised before its flags are set, because
 * initialising clears them. Two text helpers turn a result into a message that fits a fixed
 * buffer.
 */
#include "service/program/command_line.h"

#include <cstring>
#include <string_view>

namespace qx::service {

// The longer prefix must stay first, since the search stops at the first match: with "-" in front,
// "--help" would be read as a block of short letters.
const OptionPrefix kDefaultOptionPrefixes[2] = {{'L', "--"}, {'S', "-"}};

// The last column is a ServiceAction stored as int and cast back in SelectServiceAction. The long
// names differ in their first letter, so even "--h" or "--c" picks a single row.
const OptionRow kServiceOptions[5] = {
    {'h', false, "help", static_cast<int>(ServiceAction::kHelp)},
    {'v', false, "version", static_cast<int>(ServiceAction::kVersion)},
    {'i', false, "install", static_cast<int>(ServiceAction::kInstall)},
    {'u', false, "uninstall", static_cast<int>(ServiceAction::kUninstall)},
    {'d', false, "console", static_cast<int>(ServiceAction::kConsole)},
};

namespace {

// A plain argument shares kParsedOption with real options; only the null `option` tells them
// apart.
ParserResult Plain(const char* text) {
  ParserResult result;
  result.status = kParsedOption;
  result.text = text;
  result.textLength = std::strlen(text);
  return result;
}

// The count and the pointer must move together. The position inside a short block is not touched,
// so callers reset it themselves.
void Consume(CommandLineParser* parser) {
  --parser->remaining;
  ++parser->next;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

ParserResult ReadLongOption(CommandLineParser* parser, const OptionPrefix* prefix, const char* body) {
  const std::string_view separator = parser->valueSeparator ? parser->valueSeparator : "";
  std::string_view name(body);
  const char* value = nullptr;
  // An empty separator is skipped because find would match it at position 0 and cut the name down
  // to nothing. For "install=now" the separator is at 7, giving the name "install" and the value
  // "now".
  if ((parser->flags & CommandLineParser::kLongValueAfterSeparator) && !separator.empty()) {
    const size_t at = name.find(separator);
    if (at != std::string_view::npos) {
      value = body + at + separator.size();
      name = name.substr(0, at);
    }
  }

  ParserResult result;
  result.prefix = prefix;
  const bool abbreviate = parser->flags & CommandLineParser::kAbbreviateLongNames;
  int matches = 0;
  for (size_t row = 0; row < parser->rowCount; ++row) {
    const std::string_view longName = parser->table[row].longName ? parser->table[row].longName : "";
    // When abbreviating, a full name is just another prefix, so a table in which one long name
    // begins another would report the shorter one as ambiguous.
    const bool match = abbreviate ? StartsWith(longName, name) : longName == name;
    if (!match) continue;
    // The first matching row is kept while the count goes on, so two matches give an `extraStatus`
    // of 1.
    if (matches++ == 0) result.option = &parser->table[row];
  }
  // The option is consumed before its value is looked for, so that `next` already points at the
  // argument that may hold the value.
  Consume(parser);
  if (!result.option) {
    result.status = kUnknownOption;
    result.text = body;
    // Only the name is measured, so "bogus=1" is reported as "bogus".
    result.textLength = name.size();
    return result;
  }
  result.extraStatus = matches - 1;
  if (result.option->takesValue) {
    if (value) {
      result.text = value;
    } else if ((parser->flags & CommandLineParser::kLongValueFromNextArgument) && parser->remaining > 0) {
      result.text = *parser->next;
      Consume(parser);
    } else {
      result.status = kLongValueMissing;
      return result;
    }
    result.textLength = std::strlen(result.text);
  } else if (value) {
    result.status = kValueNotTaken;
    result.text = value;
    result.textLength = std::strlen(value);
    return result;
  }
  result.status = matches > 1 ? kAmbiguousAbbreviation : kParsedOption;
  return result;
}

// One letter of the block in *parser->next at parser->shortPosition.
ParserResult ReadShortLetter(CommandLineParser* parser) {
  const char* argument = *parser->next;
  const char* letter = argument + parser->shortPosition;
  ParserResult result;
  result.prefix = parser->shortPrefix;
  for (size_t row = 0; row < parser->rowCount; ++row)
    if (parser->table[row].shortLetter == *letter) result.option = &parser->table[row];
  // Advanced before any return, so even an unknown letter or a missing value makes progress and
  // the next call goes on with the letter after it.
  ++parser->shortPosition;
  if (!result.option) {
    result.status = kUnknownOption;
    result.text = letter;
    result.textLength = 1;
    return result;
  }
  if (!result.option->takesValue) {
    result.status = kParsedOption;
    return result;
  }
  const bool endOfBlock = letter[1] == '\0';
  // With the flag set, the letters after this one remain options and the value is the argument
  // after the block. Without it, that argument is used only when the letter ends the block.
  if ((parser->flags & CommandLineParser::kShortValueFromNextArgument) || endOfBlock) {
    // One block can claim a single following argument, so a second letter that needs a value is
    // refused.
    if (parser->pendingValue) {
      result.status = kTwoValuesInShortBlock;
      return result;
    }
    // The block itself is still counted in `remaining`, so a value exists only from 2 upwards.
    if (parser->remaining < 2) {
      result.status = kShortValueMissing;
      return result;
    }
    result.status = kParsedOption;
    result.text = parser->next[1];
    result.textLength = std::strlen(result.text);
    // The value can't be consumed yet, because `next` must keep pointing at the block. For "-ab x"
    // where only a takes a value: a returns "x", b is read, then nextOption__cmdline consumes the
    // block and after it "x".
    parser->pendingValue = true;
    return result;
  }
  result.status = kParsedOption;
  // The rest of the block is the value, as "file" in "-ofile", so the block is finished here.
  result.text = letter + 1;
  result.textLength = std::strlen(result.text);
  parser->shortPosition = 0;
  Consume(parser);
  return result;
}

size_t Append(char* buffer, size_t length, size_t used, std::string_view piece) {
  // A piece goes in whole or not at all, with one byte kept for the terminator. With a length of
  // 8, "Option " (7 characters) fits exactly and whatever non-empty piece follows is dropped.
  if (!buffer || used + piece.size() + 1 > length) return used;
  std::memcpy(buffer + used, piece.data(), piece.size());
  used += piece.size();
  buffer[used] = '\0';
  return used;
}

}  // namespace

void initParser__cmdline(CommandLineParser* parser, const OptionRow* table, size_t rowCount,
                         int argumentCount, char** firstArgument) {
  if (!parser) return;
  *parser = CommandLineParser{};
  parser->table = table;
  parser->rowCount = rowCount;
  parser->prefixes = kDefaultOptionPrefixes;
  parser->prefixCount = 2;
  parser->remaining = argumentCount > 0 ? argumentCount : 0;
  parser->next = firstArgument;
}

ParserResult nextOption__cmdline(CommandLineParser* parser) {
  ParserResult result;
  // A missing parser or argument list yields the default status, kParserInternalError.
  if (!parser || !parser->next) return result;
  // Each pass of the loop either returns or consumes something, so it ends.
  for (;;) {
    if (parser->remaining <= 0 || !*parser->next) {
      result.status = kNoArgumentsLeft;
      return result;
    }
    // After the end marker, arguments are returned as plain text even when they begin with a
    // prefix.
    if (parser->shortPosition < 0) {
      ParserResult plain = Plain(*parser->next);
      Consume(parser);
      return plain;
    }
    if (parser->shortPosition > 0) {
      if ((*parser->next)[parser->shortPosition] != '\0') return ReadShortLetter(parser);
      parser->shortPosition = 0;
      Consume(parser);
      continue;
    }
    // Reached once the block has been consumed: this skips the argument that was already returned
    // as the block's value.
    if (parser->pendingValue) {
      parser->pendingValue = false;
      Consume(parser);
      continue;
    }
    const char* argument = *parser->next;
    // Tested before the prefixes, because "--" would also match the long prefix. The comparison is
    // exact, so "--help" passes on.
    if (parser->endOfOptions && std::strcmp(argument, parser->endOfOptions) == 0) {
      Consume(parser);
      parser->shortPosition = -1;
      continue;
    }
    const OptionPrefix* prefix = nullptr;
    for (size_t i = 0; i < parser->prefixCount && !prefix; ++i)
      if (StartsWith(argument, parser->prefixes[i].text)) prefix = &parser->prefixes[i];
    const size_t prefixLength = prefix ? std::strlen(prefix->text) : 0;
    // A prefix with nothing after it, such as a lone "-", counts as a plain argument.
    if (!prefix || argument[prefixLength] == '\0') {
      ParserResult plain = Plain(argument);
      Consume(parser);
      return plain;
    }
    if (prefix->type == 'L') return ReadLongOption(parser, prefix, argument + prefixLength);
    parser->shortPrefix = prefix;
    // For "-h" the position becomes 1 and the argument stays unconsumed until a later call finds
    // the end of the block.
    parser->shortPosition = static_cast<ptrdiff_t>(prefixLength);
    return ReadShortLetter(parser);
  }
}

size_t spellOption__cmdline(char* buffer, size_t length, const ParserResult& result, bool withPrefix,
                            const CommandLineParser*) {
  // Appending an empty piece writes the terminator, so the buffer is a valid string even if
  // nothing else fits.
  size_t used = Append(buffer, length, 0, "");
  if (withPrefix && result.prefix) used = Append(buffer, length, used, result.prefix->text);
  if (result.status == kUnknownOption || !result.option) {
    if (result.text) used = Append(buffer, length, used, std::string_view(result.text, result.textLength));
    return used;
  }
  // Spells the option in the form it was typed but with the table's full name: "--he" gives
  // "--help", while "-h" stays "-h".
  if (result.prefix && result.prefix->type == 'L' && result.option->longName)
    return Append(buffer, length, used, result.option->longName);
  return Append(buffer, length, used, std::string_view(&result.option->shortLetter, 1));
}

size_t describeError__cmdline(char* buffer, size_t length, const ParserResult& result,
                              const CommandLineParser* parser) {
  char option[96] = "";
  spellOption__cmdline(option, sizeof option, result, true, parser);
  size_t used = Append(buffer, length, 0, "");
  auto withOption = [&](std::string_view lead) {
    // The option is added only if the lead text went in, so a short buffer doesn't end up with a
    // bare option name.
    const size_t before = used;
    used = Append(buffer, length, used, lead);
    if (used != before) used = Append(buffer, length, used, option);
  };
  switch (result.status) {
    case kParsedOption:
      if (result.option) {
        withOption("Option ");
      } else {
        used = Append(buffer, length, used, "Argument ");
        if (result.text)
          used = Append(buffer, length, used, std::string_view(result.text, result.textLength));
      }
      break;
    case kShortValueMissing:
    case kLongValueMissing:
      withOption("Required parameter omitted for ");
      break;
    case kNoArgumentsLeft:
      used = Append(buffer, length, used, "End of options");
      break;
    case kValueNotTaken:
      withOption("Parameter given to ");
      break;
    case kTwoValuesInShortBlock:
      used = Append(buffer, length, used, "More than one parameter required in a block of short options");
      break;
    case kAmbiguousAbbreviation:
      withOption("Ambiguous abbreviation ");
      break;
    case kUnknownOption:
      withOption("Unknown option ");
      break;
    default:
      withOption("Internal error while processing ");
      break;
  }
  return used;
}

ServiceAction SelectServiceAction(int argumentCount, char** arguments, ErrorState* state) {
  CommandLineParser parser;
  initParser__cmdline(&parser, kServiceOptions, 5, argumentCount, arguments);
  parser.flags = CommandLineParser::kShortValueFromNextArgument |
                 CommandLineParser::kLongValueAfterSeparator | CommandLineParser::kLongValueFromNextArgument |
                 CommandLineParser::kAbbreviateLongNames;
  const ParserResult result = nextOption__cmdline(&parser);
  // No arguments at all means running as the service.
  if (result.status == kNoArgumentsLeft) return ServiceAction::kRunService;
  // The option has to be checked too: a plain word also parses without error, and falls through to
  // the invalid answer without a description.
  if (result.status == kParsedOption && result.option)
    return static_cast<ServiceAction>(result.option->action);
  if (result.status != kParsedOption) {
    char description[128];
    describeError__cmdline(description, sizeof description, result, &parser);
    // The description can contain text the user typed, so it is passed as an argument; as the
    // format itself, a "%" in it would be interpreted.
    setFormatted__cause(state, kErrorMisuse, "%s", description);
  }
  setText__cause(state, kErrorUnspecified, "Command line is invalid.");
  return ServiceAction::kInvalid;
}

}  // namespace qx::service
