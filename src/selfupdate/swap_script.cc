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

std::string RenderShellScript(std::string_view exe_name, int wait_seconds) {
  const std::string name = ShellQuote(exe_name);
  const std::string old_name = ShellQuote(std::string(exe_name) + ".old");
  // "test -e" follows links, "test -L" catches a dangling one: together they
  // ask whether the name is taken at all.
  const auto unless_taken = [](const std::string& target) {
    return "test -e " + target + " || test -L " + target + " || ";
  };
  return "#!/bin/sh\n"
         "sleep " +
         std::to_string(wait_seconds) +
         "\n"
         "rm -f -- " +
         old_name + "\n" + unless_taken(old_name) + "mv -- " + name + " " + old_name + "\n" +
         unless_taken(name) + "mv -- down.tmp " + name + "\n";
}

}  // namespace kiro::selfupdate
