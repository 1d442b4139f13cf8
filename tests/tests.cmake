# End-to-end tests of the kiro executable and of the local fakes, run by CTest
# beside the GoogleTest cases.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

add_test(NAME cli.startup
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli_test.py $<TARGET_FILE:kiro>)
set_tests_properties(cli.startup PROPERTIES TIMEOUT 120)

# Self-tests of the local provider simulator that the other tests rely on.
add_test(NAME sim.selftest
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tools/sim/test_sim.py)
set_tests_properties(sim.selftest PROPERTIES TIMEOUT 180)

add_test(NAME agent.e2e
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/agent_test.py $<TARGET_FILE:kiro>)
set_tests_properties(agent.e2e PROPERTIES TIMEOUT 300)

# A short soak of the kiro executable under scripted faults (tools/soak.py):
# every node record converges, nothing else is touched, the secret never shows,
# memory stays flat. Under valgrind's memcheck: no leak and no memcheck error.
# The soak runs in the plain build only: under the sanitizers the agent is
# too slow for its bounds on a small machine, and the sanitizer runs already
# cover the same code through the end-to-end tests.
if(NOT KIRO_SANITIZE)
  add_test(NAME soak.short
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tools/soak.py
                   --kiro $<TARGET_FILE:kiro> 150)
  set_tests_properties(soak.short PROPERTIES TIMEOUT 600 LABELS soak)
  find_program(KIRO_VALGRIND valgrind)
  if(KIRO_VALGRIND)
    add_test(NAME soak.valgrind
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tools/soak.py
                     --kiro $<TARGET_FILE:kiro> --valgrind 120)
    set_tests_properties(soak.valgrind PROPERTIES TIMEOUT 1200 LABELS "soak;valgrind")
  endif()
endif()

# A small, short fleet (tools/fleet.py): six agents on one account whose
# limits are scaled to stand for 300 machines; start, an address change, a
# restart and a service clock two hours ahead all converge, and no agent
# sends more than its bound of API requests in any minute. The long run that
# stands for 100,000 machines is a README command. Labelled "fleet" so that
# sanitizer runs can leave it out.
add_test(NAME fleet.short
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tools/fleet.py
                 --kiro $<TARGET_FILE:kiro> --agents 6 --stands-for 300 --steady 60
                 --events start,steady,address,restart,skew+ --event-limit 240 --check)
# The longest test: started first, so that the rest run beside it.
set_tests_properties(fleet.short PROPERTIES TIMEOUT 900 LABELS fleet COST 10000)

# Our canonical IP text and percent encodings against Python's standard
# library, through a small helper built from our code.
add_executable(kiro_differential_helper ${CMAKE_CURRENT_SOURCE_DIR}/tests/differential_helper.cc)
target_compile_options(kiro_differential_helper PRIVATE ${kiro_warnings})
target_link_libraries(kiro_differential_helper PRIVATE kiro_address kiro_dnsapi)
add_test(NAME differential.text_forms
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/differential_test.py
                 $<TARGET_FILE:kiro_differential_helper>)
set_tests_properties(differential.text_forms PROPERTIES TIMEOUT 120)

# A new build's probation under a POSIX supervisor: kept when good, rolled
# back at its third failed start or at its deadline, not fetched again, two
# agents in one folder. It installs signed builds, so it runs kiro_signed
# (CMakeLists.txt) with the private half of its key.
add_test(NAME probation.e2e
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/probation_test.py
                 $<TARGET_FILE:kiro_signed> ${kiro_test_release_key})
set_tests_properties(probation.e2e PROPERTIES TIMEOUT 300)

add_test(NAME ops.e2e
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/ops_test.py $<TARGET_FILE:kiro>)
set_tests_properties(ops.e2e PROPERTIES TIMEOUT 300)

# Many node codes: tens and hundreds of records kept right within their
# bounds, and -once keeping the request bound whatever the number of codes.
add_test(NAME scale.e2e
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/scale_test.py $<TARGET_FILE:kiro>)
set_tests_properties(scale.e2e PROPERTIES TIMEOUT 420)

# The service's everyday answers (locks, conflicts, busy records, refusals
# only the operator can mend), one -once round each.
add_test(NAME answers.e2e
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/answers_test.py $<TARGET_FILE:kiro>)
set_tests_properties(answers.e2e PROPERTIES TIMEOUT 180)

# -iface and -iface6 for real: kiro and the simulator in a network namespace
# the test makes (unshare), a veth pair with stable, deprecated, temporary
# and tentative addresses, and a prefix change. Skips, saying why, where no
# namespace can be made.
add_test(NAME iface.e2e
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/iface_test.py $<TARGET_FILE:kiro>)
set_tests_properties(iface.e2e PROPERTIES TIMEOUT 300)

# -check, the read-only dry run: the plan's exact lines, every fault a new
# user meets, nothing changed or written, the trace, and the bound with many
# node codes and a failing or hanging service (one case waits out a call's
# four 10 s attempts).
add_test(NAME check.e2e
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/check_test.py $<TARGET_FILE:kiro>)
set_tests_properties(check.e2e PROPERTIES TIMEOUT 300)

# -hook and -webhook: the simulator's webhook receiver and a hook script that
# keeps its environment, under an address change, a refused update and its
# recovery, refusals for the operator, and a receiver that fails.
add_test(NAME notify.e2e
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/notify_test.py $<TARGET_FILE:kiro>)
set_tests_properties(notify.e2e PROPERTIES TIMEOUT 300)
