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

# Our canonical IP text and percent encodings against Python's standard
# library, through a small helper built from our code.
add_executable(kiro_differential_helper ${CMAKE_CURRENT_SOURCE_DIR}/tests/differential_helper.cc)
target_compile_options(kiro_differential_helper PRIVATE ${kiro_warnings})
target_link_libraries(kiro_differential_helper PRIVATE kiro_core)
add_test(NAME differential.text_forms
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/differential_test.py
                 $<TARGET_FILE:kiro_differential_helper>)
set_tests_properties(differential.text_forms PROPERTIES TIMEOUT 120)
