# Windows-only parts of the test build, included by CMakeLists.txt.
#
# tests/win/*_test.cc join kiro_tests.exe: tests that need a real Windows (or
# Wine) underneath, such as the swap script run by cmd.exe.
file(GLOB kiro_win_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cc)
target_sources(kiro_tests PRIVATE ${kiro_win_test_sources})
target_link_libraries(kiro_tests PRIVATE ws2_32)
