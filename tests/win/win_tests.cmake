# Tests of the Windows layer on the real Win32 API, run under Wine by
# scripts/test-windows. Included by cmake/windows-parts.cmake once the shared
# targets exist (a deferred call may not add a folder of its own).
set(win_tests_dir ${PROJECT_SOURCE_DIR}/tests/win)

# A program that records how it was started: the program file that runs and
# its arguments as the system splits them, to the file named by CORLIX_PROBE_OUT.
add_executable(win_probe ${win_tests_dir}/probe.cpp)
target_link_libraries(win_probe PRIVATE shell32)
set_target_properties(win_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/win)

# The installer's resources in an executable of their own (see resources_check.py).
add_executable(win_resources_host ${win_tests_dir}/resources_host.cpp ${PROJECT_SOURCE_DIR}/win/resources.rc)
set_target_properties(win_resources_host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/win)
set_property(SOURCE ${PROJECT_SOURCE_DIR}/win/resources.rc APPEND PROPERTY OBJECT_DEPENDS
             ${PROJECT_SOURCE_DIR}/icons/icon.ico ${PROJECT_SOURCE_DIR}/win/installer.manifest)
target_include_directories(win_resources_host PRIVATE ${PROJECT_SOURCE_DIR})

file(GLOB win_test_sources CONFIGURE_DEPENDS ${win_tests_dir}/*_test.cpp)
add_executable(win_tests ${win_test_sources})
set_target_properties(win_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/win)
find_package(ZLIB REQUIRED)  # the install test builds its own archive
target_link_libraries(win_tests PRIVATE GTest::gtest_main GTest::gmock installer_core platform net host_win ZLIB::ZLIB
                                        shell32 advapi32 ole32 ws2_32)
add_dependencies(win_tests win_probe)

# A stand-in for the WebView2 runtime's client library (see fake_runtime.cpp),
# under the name the runtime gives it; the web view host test installs it.
add_library(win_fake_runtime SHARED ${win_tests_dir}/fake_runtime.cpp)
target_include_directories(win_fake_runtime PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(win_fake_runtime PRIVATE platform shlwapi ole32 user32)
set_target_properties(win_fake_runtime PROPERTIES OUTPUT_NAME EmbeddedBrowserWebView PREFIX ""
                      RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/win/fake-runtime)
target_link_options(win_fake_runtime PRIVATE -static -static-libgcc -static-libstdc++)
add_dependencies(win_tests win_fake_runtime)
if(TARGET corlix-mail-setup)
  add_dependencies(win_tests corlix-mail-setup)
  target_link_libraries(win_tests PRIVATE config installer_assets_win)
endif()
