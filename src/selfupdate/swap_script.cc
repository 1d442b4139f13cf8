#include "selfupdate/swap_script.h"

#include <algorithm>
#include <vector>

namespace kiro::selfupdate {
namespace {

std::string BatchQuote(std::string_view name) {
  std::string out = "\"";
  for (const char c : name) {
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string ShellQuote(std::string_view name) {
  std::string out = "'";
  for (const char c : name) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

}  // namespace

std::string RenderBatchScript(std::string_view exe_name) {
  const std::string name = BatchQuote(exe_name);
  const std::string old_name = BatchQuote(std::string(exe_name) + ".old");
  return "\n"
         "timeout /t 2 /nobreak > nul\n"
         "del " +
         old_name +
         " \n"
         "ren " +
         name + " " + old_name +
         " \n"
         "ren down.tmp " +
         name +
         "\n"
         "\n";
}

namespace {

// "ping" to the loopback address is the pause: "timeout" refuses to run
// with its input on the null device.
// Each outcome is read from the error level on a line of its own: not
// every cmd gives "&&" and "||" the command's own outcome.

// The lines that wait, about a minute at most, until no process with the
// id `agent_pid` is left, then go to `next`.
std::vector<std::string> WaitLines(int64_t agent_pid, const std::string& next) {
  const std::string pid = std::to_string(agent_pid);
  return {
      "@echo off",
      "set n=0",
      ":wait",
      "set /a n+=1",
      "if %n% gtr 60 goto " + next,
      "tasklist /fi \"pid eq " + pid + "\" /nh 2>nul | find \" " + pid + " \" >nul",
      "if errorlevel 1 goto " + next,
      "ping -n 2 127.0.0.1 >nul 2>&1",
      "goto wait",
  };
}

// The lines of the Windows swap; every way out of the swap goes to `end`.
std::vector<std::string> WindowsSwapLines(std::string_view exe_name, int64_t agent_pid,
                                          const std::string& end) {
  const std::string name = BatchQuote(exe_name);
  const std::string old_name = BatchQuote(std::string(exe_name) + ".old");
  std::vector<std::string> lines = WaitLines(agent_pid, "swap");
  lines.insert(lines.end(), {
                                ":swap",
                                "set n=0",
                                ":again",
                                "if exist " + name + " goto backup",
                                "move /y down.tmp " + name + " >nul 2>&1",
                                "if not errorlevel 1 goto " + end,
                                ":backup",
                                "copy /b /y " + name + " " + old_name + " >nul 2>&1",
                                "if errorlevel 1 goto " + end,
                                "move /y down.tmp " + name + " >nul 2>&1",
                                "if not errorlevel 1 goto " + end,
                                "set /a n+=1",
                                "if %n% geq 120 goto " + end,
                                "ping -n 2 127.0.0.1 >nul 2>&1",
                                "goto again",
                            });
  return lines;
}

// The line that starts the service `service_name` with the system's own
// sc.exe, never one in the executable's folder.
std::string ServiceStartLine(std::string_view service_name) {
  return "\"%SystemRoot%\\System32\\sc.exe\" start " + BatchQuote(service_name) + " >nul 2>&1";
}

std::string CrLfLines(const std::vector<std::string>& lines) {
  std::string script;
  for (const std::string& line : lines) script += line + "\r\n";
  return script;
}

}  // namespace

std::string RenderWindowsSwapScript(std::string_view exe_name, int64_t agent_pid) {
  return CrLfLines(WindowsSwapLines(exe_name, agent_pid, ":eof"));
}

std::string RenderWindowsServiceSwapScript(std::string_view exe_name, int64_t agent_pid,
                                           std::string_view service_name) {
  std::vector<std::string> lines = WindowsSwapLines(exe_name, agent_pid, "start");
  lines.push_back(":start");
  lines.push_back(ServiceStartLine(service_name));
  return CrLfLines(lines);
}

bool BatchQuotable(std::string_view text) {
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return c == '"' || c == '\n' || c == '\r'; });
}

std::string RenderWindowsRollbackScript(std::string_view exe_name, int64_t agent_pid,
                                        const WindowsRestart& restart) {
  const std::string name = BatchQuote(exe_name);
  const std::string old_name = BatchQuote(std::string(exe_name) + ".old");
  std::vector<std::string> lines = WaitLines(agent_pid, "back");
  lines.insert(lines.end(), {
                                ":back",
                                "set n=0",
                                ":again",
                                "move /y " + old_name + " " + name + " >nul 2>&1",
                                "if not errorlevel 1 goto start",
                                "set /a n+=1",
                                "if %n% geq 120 goto start",
                                "ping -n 2 127.0.0.1 >nul 2>&1",
                                "goto again",
                                ":start",
                            });
  if (!restart.service_name.empty()) {
    lines.push_back(ServiceStartLine(restart.service_name));
  } else if (restart.console) {
    std::string line = "start \"\" " + name;
    for (const std::string& arg : restart.args) line += " " + BatchQuote(arg);
    lines.push_back(line);
  }
  return CrLfLines(lines);
}

std::string RenderShellScript(std::string_view exe_name, int64_t agent_pid) {
  const std::string name = ShellQuote(exe_name);
  const std::string old_name = ShellQuote(std::string(exe_name) + ".old");
  // "test -e" follows links, "test -L" catches a dangling one: together they
  // ask whether the name is taken at all.
  const auto taken = [](const std::string& target) {
    return "test -e " + target + " || test -L " + target;
  };
  return "#!/bin/sh\n"
         "i=0\n"
         "while test \"$i\" -lt 60 && kill -0 " +
         std::to_string(agent_pid) +
         " 2>/dev/null; do sleep 1; i=$((i + 1)); done\n"
         "rm -f -- " +
         old_name + "\n" + "if " + taken(old_name) + " ; then exit 1 ; fi\n" + "if " + taken(name) +
         " ; then ln -- " + name + " " + old_name + " || cp -p -- " + name + " " + old_name +
         " || exit 1 ; fi\n" + "mv -f -- down.tmp " + name + "\n";
}

}  // namespace kiro::selfupdate
