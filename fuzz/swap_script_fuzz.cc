// The swap and rollback scripts for any executable name. Each script is read back the way
// its interpreter reads it (sh's quoting; cmd's percent expansion, then its
// quotes and delimiters), and every command must have exactly the arguments
// it was meant to have, each name one literal argument, nothing expanded
// and no operator outside quotes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "selfupdate/swap_script.h"

namespace kiro::fuzz {
namespace {

using Command = std::vector<std::string>;

// Characters that may stand outside quotes without meaning anything to
// either interpreter.
bool IsPlainChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_' || c == '/';
}

// The commands of a sh script: words split at unquoted blanks, commands at
// unquoted line ends, "||" and ";"; single quotes and backslashes as sh
// reads them; a "#" at the start of a word starts a comment.
std::vector<Command> ReadShell(std::string_view script) {
  std::vector<Command> commands(1);
  std::string word;
  bool in_word = false;
  const auto end_word = [&] {
    if (in_word) commands.back().push_back(word);
    word.clear();
    in_word = false;
  };
  const auto end_command = [&] {
    end_word();
    if (!commands.back().empty()) commands.emplace_back();
  };
  for (size_t i = 0; i < script.size(); ++i) {
    const char c = script[i];
    if (c == '\'') {
      const size_t close = script.find('\'', i + 1);
      Check(close != std::string_view::npos, "every single quote is closed", script);
      word.append(script.substr(i + 1, close - i - 1));
      in_word = true;
      i = close;
    } else if (c == '\\') {
      Check(i + 1 < script.size() && script[i + 1] != '\n', "a backslash escapes a character",
            script);
      word.push_back(script[++i]);
      in_word = true;
    } else if (c == '\n') {
      end_command();
    } else if (c == ' ') {
      end_word();
    } else if (c == '|' && i + 1 < script.size() && script[i + 1] == '|') {
      end_command();
      ++i;
    } else if (c == ';') {
      end_command();
    } else if (c == '#' && !in_word) {
      const size_t line_end = script.find('\n', i);
      Check(line_end != std::string_view::npos, "a comment ends with its line", script);
      i = line_end - 1;
    } else {
      Check(IsPlainChar(c), "no special character stands outside quotes", script);
      word.push_back(c);
      in_word = true;
    }
  }
  end_command();
  commands.pop_back();
  return commands;
}

// The commands of a batch script: each line's "%%" read as "%" (a lone "%"
// would expand something), then words split at unquoted delimiters with the
// quotes removed. The time-out line is fixed text and is only compared.
std::vector<Command> ReadBatch(std::string_view script) {
  static constexpr std::string_view kTimeout = "timeout /t 2 /nobreak > nul";
  std::vector<Command> commands;
  size_t start = 0;
  for (size_t end = script.find('\n'); end != std::string_view::npos;
       start = end + 1, end = script.find('\n', start)) {
    const std::string_view line = script.substr(start, end - start);
    if (line == kTimeout) {
      commands.push_back({std::string(kTimeout)});
      continue;
    }
    std::string expanded;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '%') {
        Check(i + 1 < line.size() && line[i + 1] == '%', "every percent sign is doubled", line);
        ++i;
      }
      expanded.push_back(line[i]);
    }
    Command command;
    std::string word;
    bool in_word = false;
    bool quoted = false;
    for (const char c : expanded) {
      if (c == '"') {
        quoted = !quoted;
        in_word = true;
      } else if (quoted) {
        word.push_back(c);
      } else if (c == ' ' || c == '\t' || c == ',' || c == ';' || c == '=') {
        if (in_word) command.push_back(word);
        word.clear();
        in_word = false;
      } else {
        Check(IsPlainChar(c) && c != '/', "no special character stands outside quotes", line);
        word.push_back(c);
        in_word = true;
      }
    }
    Check(!quoted, "every double quote is closed", line);
    if (in_word) command.push_back(word);
    if (!command.empty()) commands.push_back(command);
  }
  Check(start == script.size(), "the last line ends with a line feed", script);
  return commands;
}

// A batch line as cmd reads it after its percent expansion: the text outside
// double quotes and the text inside them, in turn (outside first). Every
// percent sign must be doubled, so nothing expands.
std::vector<std::string> BatchSegments(std::string_view line) {
  std::vector<std::string> segments(1);
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') {
      segments.emplace_back();
      continue;
    }
    if (line[i] == '%' && segments.size() % 2 == 0) {
      Check(i + 1 < line.size() && line[i + 1] == '%', "every quoted percent sign is doubled",
            line);
      ++i;
    }
    segments.back().push_back(line[i]);
  }
  Check(segments.size() % 2 == 1, "every double quote is closed", line);
  return segments;
}

// The lines of a script ended by CR LF.
std::vector<std::string_view> CrLfLines(std::string_view script) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t end = script.find("\r\n"); end != std::string_view::npos;
       start = end + 2, end = script.find("\r\n", start)) {
    lines.push_back(script.substr(start, end - start));
  }
  Check(start == script.size(), "the last line ends with CR LF", script);
  return lines;
}

// A name Windows allows for a file: no control characters and none of <>:"/\|?*.
bool IsWindowsName(std::string_view name) {
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 ||
        std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

}  // namespace
}  // namespace kiro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using kiro::fuzz::Check;
  using kiro::fuzz::Command;
  FuzzedDataProvider input(data, size);
  const int64_t pid = input.ConsumeIntegralInRange<int64_t>(1, 0x7fffffff);
  const std::string name = input.ConsumeRemainingBytesAsString();
  const std::string old = name + ".old";

  // A POSIX file name holds any byte but NUL and "/".
  if (name.find('\0') == std::string::npos && name.find('/') == std::string::npos) {
    const std::string script = kiro::selfupdate::RenderShellScript(name, pid);
    // The wait holds no name: fixed text around the process id.
    const std::string wait = "#!/bin/sh\ni=0\nwhile test \"$i\" -lt 60 && kill -0 " +
                             std::to_string(pid) + " 2>/dev/null; do sleep 1; i=$((i + 1)); done\n";
    Check(script.compare(0, wait.size(), wait) == 0, "the shell script waits for the agent",
          script);
    const std::vector<Command> want = {
        {"rm", "-f", "--", old},
        {"if", "test", "-e", old},
        {"test", "-L", old},
        {"then", "exit", "1"},
        {"fi"},
        {"if", "test", "-e", name},
        {"test", "-L", name},
        {"then", "ln", "--", name, old},
        {"cp", "-p", "--", name, old},
        {"exit", "1"},
        {"fi"},
        {"mv", "-f", "--", "down.tmp", name},
    };
    Check(kiro::fuzz::ReadShell(std::string_view(script).substr(wait.size())) == want,
          "the shell script has one name per argument", script);
  }

  if (kiro::fuzz::IsWindowsName(name)) {
    const std::string script = kiro::selfupdate::RenderBatchScript(name);
    const std::vector<Command> want = {
        {"timeout /t 2 /nobreak > nul"},
        {"del", old},
        {"ren", name, old},
        {"ren", "down.tmp", name},
    };
    Check(kiro::fuzz::ReadBatch(script) == want, "the batch script has one name per argument",
          script);

    // The swap script the updater runs, and the rollback script that starts
    // the previous build again with an argument that is the name too: every
    // line reads as the same rendering for a plain name does, the names
    // inside quotes and nowhere else.
    const std::string plain = "kiro.exe";
    const auto check_lines = [&](const std::string& script, const std::string& plain_script) {
      const std::vector<std::string_view> lines = kiro::fuzz::CrLfLines(script);
      const std::vector<std::string_view> plain_lines = kiro::fuzz::CrLfLines(plain_script);
      Check(lines.size() == plain_lines.size(), "the script has its lines", name);
      for (size_t i = 0; i < lines.size() && i < plain_lines.size(); ++i) {
        std::vector<std::string> segments = kiro::fuzz::BatchSegments(lines[i]);
        std::vector<std::string> expected = kiro::fuzz::BatchSegments(plain_lines[i]);
        for (size_t k = 1; k < expected.size(); k += 2) {
          if (expected[k] == plain) {
            expected[k] = name;
          } else if (expected[k] == plain + ".old") {
            expected[k] = old;
          }
        }
        Check(segments == expected, "each name is one quoted argument", lines[i]);
      }
    };
    check_lines(kiro::selfupdate::RenderWindowsSwapScript(name, pid),
                kiro::selfupdate::RenderWindowsSwapScript(plain, pid));
    const auto restart = [](const std::string& arg) {
      return kiro::selfupdate::WindowsRestart{.console = true, .args = {"-nid", arg}};
    };
    Check(kiro::selfupdate::BatchQuotable(name), "a Windows name can be quoted", name);
    check_lines(kiro::selfupdate::RenderWindowsRollbackScript(name, pid, restart(name)),
                kiro::selfupdate::RenderWindowsRollbackScript(plain, pid, restart(plain)));
  }
  return 0;
}
