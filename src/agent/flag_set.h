// Command-line flags with the classic single-dash syntax: "-name value",
// "-name=value", two leading dashes accepted too, boolean flags set by their
// name alone or given a value after "=", parsing stopping at the first
// argument that is not a flag or after "--". Messages and the list of flags
// are written the way users of such tools know them.
#ifndef KIRO_AGENT_FLAG_SET_H_
#define KIRO_AGENT_FLAG_SET_H_

#include <cstdint>
#include <string>
#include <vector>

namespace kiro {

class FlagSet {
 public:
  enum class Outcome { kOk, kHelp, kError };

  struct ParseResult {
    Outcome outcome = Outcome::kOk;
    // For kHelp and kError: the text for standard error (message, if any,
    // then the usage). Empty for kOk.
    std::string message;
    // Arguments left after parsing stopped.
    std::vector<std::string> rest;
  };

  // `program` is the name shown in "Usage of <program>:".
  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  // Targets are not owned and must outlive the set; each starts at its default.
  // A string flag's `given`, when there is one, tells whether the command
  // line named the flag (false until then), whatever its value.
  void String(std::string name, std::string* target, std::string default_value, std::string usage,
              bool* given = nullptr);
  void Bool(std::string name, bool* target, bool default_value, std::string usage);
  void Int32(std::string name, int32_t* target, int32_t default_value, std::string usage);

  ParseResult Parse(const std::vector<std::string>& args);

  // "Usage of <program>:" and one entry per flag, sorted by name.
  std::string Usage() const;

 private:
  enum class Kind { kString, kBool, kInt32 };
  struct Flag {
    std::string name;
    Kind kind;
    std::string usage;
    std::string default_text;
    void* target;
    bool* given;
  };

  const Flag* Find(const std::string& name) const;

  std::string program_;
  std::vector<Flag> flags_;
};

// Go-syntax quoting of a text ("..." with escapes for quotes, backslashes and
// characters that do not print), as used in flag messages.
std::string QuoteText(const std::string& text);

// Parses an integer the way -s takes it: optional sign, then decimal digits,
// 0x/0X hexadecimal, 0o/0O or leading-0 octal, 0b/0B binary, with "_"
// allowed between digits. Gives false with `range_error` set when the value
// does not fit a signed 32-bit integer.
bool ParseInt32(const std::string& text, int32_t* out, bool* range_error);

// The boolean spellings: 1 0 t f T F true false TRUE FALSE True False.
bool ParseBool(const std::string& text, bool* out);

}  // namespace kiro

#endif  // KIRO_AGENT_FLAG_SET_H_
