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
