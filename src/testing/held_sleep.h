// A stand-in for the `sleep` program, for a shell script that a test runs:
// the script, started through Wrap, finds it first on its PATH. Each call
// tells the test that the script chose to wait, then waits until the test
// lets it go. So the test, not the clock, decides when the time has passed,
// and it knows that the script is waiting rather than slow to get anywhere.
// POSIX only. Used by one thread.
#ifndef KIRO_TESTING_HELD_SLEEP_H_
#define KIRO_TESTING_HELD_SLEEP_H_

#include <string>

#include "testing/testing_dir.h"

namespace kiro::testing {

class HeldSleep {
 public:
  HeldSleep();
  HeldSleep(const HeldSleep&) = delete;
  HeldSleep& operator=(const HeldSleep&) = delete;
  // Once the wrapped script has been seen running, lets every call go until
  // it has ended; in any case nothing is left waiting on the stand-in.
  ~HeldSleep();

  // Writes a wrapper of the script at the path `script`: it runs the script
  // with /bin/sh, the stand-in first on its PATH, in the wrapper's working
  // directory, then reports the end. Gives the wrapper's path, to be started
  // in place of the script.
  std::string Wrap(const std::string& script) const;

  // What the wrapped script did next: "sleep <arguments>" for a call of the
  // stand-in, which then waits for Release; "end" when the script has ended.
  // Empty (and the test fails) when nothing came within a minute.
  std::string Next();

  // Lets the waiting call return (or the next one return at once).
  void Release();

 private:
  TestingDir dir_;
  int events_ = -1;  // the FIFO the stand-in and the wrapper report to
  int go_ = -1;      // the FIFO a waiting call reads its release from
  bool seen_ = false;
  bool ended_ = false;
};

}  // namespace kiro::testing

#endif  // KIRO_TESTING_HELD_SLEEP_H_
