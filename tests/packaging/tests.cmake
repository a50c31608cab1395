# The Debian package, installed on this machine and removed again.
if(WIN32)
  return()
endif()
add_test(NAME packaging.test_deb
         COMMAND ${Python3_EXECUTABLE} -m unittest -v test_deb
         WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(packaging.test_deb PROPERTIES
  ENVIRONMENT "DROPVANE_BUILD=${CMAKE_BINARY_DIR}" TIMEOUT 900)
