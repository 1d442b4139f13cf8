// The command line: the agent's five flags, parsed from any list of
// arguments (the input split at NUL bytes). Whatever the outcome, the result
// must be one of the three and say what the user sees; integer values must
// read the way -s takes them.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/flag_set.h"
#include "agent/settings.h"
#include "fuzz/fuzz_check.h"

namespace kiro::fuzz {
namespace {

std::vector<std::string> SplitAtNul(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at = text.find('\0'); at != std::string_view::npos; at = text.find('\0', start)) {
    parts.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.emplace_back(text.substr(start));
  return parts;
}

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// A plain decimal text (optional sign, then digits without a leading 0) must give the value that
// a standard conversion gives, and a range error exactly when it does not fit.
void CheckDecimal(const std::string& text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // A leading 0 makes the rest octal.
  if (digits.empty() || digits.size() > 18 || (digits.size() > 1 && digits.front() == '0')) return;
  for (const char c : digits) {
    if (c < '0' || c > '9') return;
  }
  int64_t want = 0;
  const std::string_view signless = text.front() == '+' ? std::string_view(text).substr(1) : text;
  std::from_chars(signless.data(), signless.data() + signless.size(), want);
  int32_t got = 0;
  bool range_error = false;
  const bool ok = ParseInt32(text, &got, &range_error);
  const bool fits = want >= INT32_MIN && want <= INT32_MAX;
  Check(ok == fits && range_error == !fits, "a decimal is refused only out of range", text);
  if (ok) Check(got == want, "a decimal reads as its value", text);
}

}  // namespace
}  // namespace kiro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using kiro::FlagSet;
  using kiro::fuzz::Check;
  const std::vector<std::string> args =
      kiro::fuzz::SplitAtNul(std::string_view(reinterpret_cast<const char*>(data), size));

  kiro::Settings settings;
  FlagSet flags("kiro");
  kiro::DefineFlags(flags, &settings, "host");
  const FlagSet::ParseResult result = flags.Parse(args);
  const std::string usage = flags.Usage();
  switch (result.outcome) {
    case FlagSet::Outcome::kOk:
      Check(result.message.empty(), "a good command line has no message", result.message);
      Check(result.rest.size() <= args.size(), "the rest is part of the arguments");
      for (size_t i = 0; i < result.rest.size(); ++i) {
        Check(result.rest[i] == args[args.size() - result.rest.size() + i],
              "the rest is the arguments' tail", result.rest[i]);
      }
      break;
    case FlagSet::Outcome::kHelp:
      Check(result.message == usage, "help is the usage", result.message);
      break;
    case FlagSet::Outcome::kError:
      Check(result.message.size() > usage.size() + 1 && kiro::fuzz::EndsWith(result.message, usage),
            "an error is a message line, then the usage", result.message);
      break;
  }
  for (const std::string& arg : args) {
    kiro::fuzz::CheckDecimal(arg);
    const std::string quoted = kiro::QuoteText(arg);
    Check(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"',
          "a quoted text stands in quotes", quoted);
    for (const char c : quoted) {
      Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f, "a quoted text has no control byte",
            quoted);
    }
  }
  return 0;
}
