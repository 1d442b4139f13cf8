// A GoogleTest fixture that shares one local provider simulator across the
// tests of a suite. `Suite` is the deriving fixture, so each suite has its
// own simulator. The tests skip when python3 is missing and fail with the
// simulator's start error otherwise; each test starts from a reset simulator.
#ifndef KIRO_TESTING_SIM_SUITE_H_
#define KIRO_TESTING_SIM_SUITE_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "testing/sim_server.h"

namespace kiro::testing {

template <typename Suite>
class SimSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!SimServer::PythonFound()) return;
    Result<std::unique_ptr<SimServer>> started = SimServer::Start();
    if (started.ok()) {
      sim_ = std::move(started).value().release();
    } else {
      start_error_ = new std::string(started.error().Text());
    }
  }

  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
    delete start_error_;
    start_error_ = nullptr;
  }

  void SetUp() override {
    if (!SimServer::PythonFound()) GTEST_SKIP() << "python3 is not on PATH";
    ASSERT_NE(sim_, nullptr) << *start_error_;
    ASSERT_TRUE(sim_->Reset().ok());
  }

  inline static SimServer* sim_ = nullptr;
  inline static std::string* start_error_ = nullptr;
};

}  // namespace kiro::testing

#endif  // KIRO_TESTING_SIM_SUITE_H_
