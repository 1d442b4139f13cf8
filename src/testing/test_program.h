// Programs the tests start (python3, tinyproxy), found on the PATH the test
// binary was started with. The agent takes its environment from `main`; test
// support reads the test process's own.
#ifndef KIRO_TESTING_TEST_PROGRAM_H_
#define KIRO_TESTING_TEST_PROGRAM_H_

#include <string>

#include "base/result.h"
#include "platform/child_process.h"
#include "platform/system.h"

namespace kiro::testing {

inline Result<std::string> FindTestProgram(const std::string& program) {
  return platform::FindProgramOnPath(program, platform::GetEnv("PATH").value_or(""));
}

}  // namespace kiro::testing

#endif  // KIRO_TESTING_TEST_PROGRAM_H_
