# Windows-only test programs, built beside kiro_tests.exe.
