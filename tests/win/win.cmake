# Windows-only parts of the test build, included by CMakeLists.txt.
#
# tests/win/*_test.cc join kiro_tests.exe: tests that need a real Windows (or
# Wine) underneath, such as the swap script run by cmd.exe, and the banner
# fields checked at compile time. kiro_add_root_cert.exe puts the local
# simulator's test CA into the Root store for the runs under Wine.
file(GLOB kiro_win_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cc)
target_sources(kiro_tests PRIVATE ${kiro_win_test_sources})
target_link_libraries(kiro_tests PRIVATE ws2_32)

add_executable(kiro_add_root_cert ${CMAKE_CURRENT_LIST_DIR}/add_root_cert.cc)
target_compile_options(kiro_add_root_cert PRIVATE ${kiro_warnings})
target_link_options(kiro_add_root_cert PRIVATE -municode)
target_link_libraries(kiro_add_root_cert PRIVATE crypt32)
