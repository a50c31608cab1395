# The Windows window's tests: its pieces in process (unit, in gui/win32 beside the GTK ones),
# and the program's window under Wine on a private X display (wingui).
if(NOT WIN32)
  return()
endif()

file(GLOB wingui_unit_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../gui/win32/test_*.cpp)
add_executable(wingui_tests ${wingui_unit_sources})
target_link_libraries(wingui_tests PRIVATE dropvane_gui GTest::gtest GTest::gtest_main)
target_include_directories(wingui_tests PRIVATE ${CMAKE_SOURCE_DIR})
gtest_discover_tests(wingui_tests DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST PROPERTIES LABELS unit)

foreach(helper fake_browser window_probe)
  add_executable(${helper} ${CMAKE_CURRENT_LIST_DIR}/${helper}.cpp)
  target_link_options(${helper} PRIVATE -municode)
endforeach()
# The icon and the manifest, read from the built file as the system reads them.
add_test(NAME wingui.test_resources
         COMMAND ${Python3_EXECUTABLE} -m unittest -v test_resources
         WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(wingui.test_resources PROPERTIES
  ENVIRONMENT "DROPVANE_BIN=$<TARGET_FILE:dropvane>" TIMEOUT 60 LABELS wingui)

find_program(DROPVANE_XVFB Xvfb)
if(DROPVANE_XVFB)
  add_test(NAME wingui.test_window_wine
           COMMAND ${Python3_EXECUTABLE} -m unittest -v test_window_wine
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(wingui.test_window_wine PROPERTIES
    ENVIRONMENT "DROPVANE_BIN=$<TARGET_FILE:dropvane>;DROPVANE_EMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR};DROPVANE_FAKE_BROWSER=$<TARGET_FILE:fake_browser>;DROPVANE_WINDOW_PROBE=$<TARGET_FILE:window_probe>"
    TIMEOUT 300 LABELS wingui)
endif()

if(TARGET installer)
  add_test(NAME wingui.test_installer_wine
           COMMAND ${Python3_EXECUTABLE} -m unittest -v test_installer_wine
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(wingui.test_installer_wine PROPERTIES
    ENVIRONMENT "DROPVANE_EMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR};DROPVANE_INSTALLER=${installer}"
    TIMEOUT 300 LABELS wingui)
endif()
