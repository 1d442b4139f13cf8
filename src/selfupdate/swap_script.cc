#include "selfupdate/swap_script.h"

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

std::string RenderWindowsSwapScript(std::string_view exe_name, int64_t agent_pid) {
  const std::string name = BatchQuote(exe_name);
  const std::string old_name = BatchQuote(std::string(exe_name) + ".old");
  const std::string pid = std::to_string(agent_pid);
  // "ping" to the loopback address is the pause: "timeout" refuses to run
  // with its input on the null device.
  // Each outcome is read from the error level on a line of its own: not
  // every cmd gives "&&" and "||" the command's own outcome.
  const std::string lines[] = {
      "@echo off",
      "set n=0",
      ":wait",
      "set /a n+=1",
      "if %n% gtr 60 goto swap",
      "tasklist /fi \"pid eq " + pid + "\" /nh 2>nul | find \" " + pid + " \" >nul",
      "if errorlevel 1 goto swap",
      "ping -n 2 127.0.0.1 >nul 2>&1",
      "goto wait",
      ":swap",
      "set n=0",
      ":again",
      "if exist " + name + " goto backup",
      "move /y down.tmp " + name + " >nul 2>&1",
      "if not errorlevel 1 goto :eof",
      ":backup",
      "copy /b /y " + name + " " + old_name + " >nul 2>&1",
      "if errorlevel 1 goto :eof",
      "move /y down.tmp " + name + " >nul 2>&1",
      "if not errorlevel 1 goto :eof",
      "set /a n+=1",
      "if %n% geq 120 goto :eof",
      "ping -n 2 127.0.0.1 >nul 2>&1",
      "goto again",
  };
  std::string script;
  for (const std::string& line : lines) script += line + "\r\n";
  return script;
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
