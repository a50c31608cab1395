# The Windows program: the window (Win32 and WebView2) is linked into dropvane.exe itself.

# The icon is drawn at build time by the same tool as on Linux, built for this machine (it
# only writes files), as PNGs and as the .ico of the program's icon resource.
find_program(DROPVANE_HOST_CXX NAMES c++ g++ REQUIRED)
set(make_icons_host ${CMAKE_BINARY_DIR}/host/make_icons)
add_custom_command(
  OUTPUT ${make_icons_host}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host
  COMMAND ${DROPVANE_HOST_CXX} -std=c++20 -O2 -o ${make_icons_host} ${CMAKE_SOURCE_DIR}/tools/make_icons.cpp
          -lqrencode -lz
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/make_icons.cpp
  VERBATIM)
set(icon_dir ${CMAKE_BINARY_DIR}/generated/icons)
set(icon_file ${CMAKE_BINARY_DIR}/generated/dropvane.ico)
add_custom_command(
  OUTPUT ${icon_file} ${page_icons}
  COMMAND ${make_icons_host} ${icon_dir} ${CMAKE_BINARY_DIR}/generated/icons-unused.cpp ${page_icons} ${icon_file}
  DEPENDS ${make_icons_host}
  VERBATIM)

set(ICON_FILE ${icon_file})
set(MANIFEST_FILE ${CMAKE_SOURCE_DIR}/packaging/windows/dropvane.manifest)
configure_file(packaging/windows/dropvane.rc.in ${CMAKE_BINARY_DIR}/generated/dropvane.rc @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/generated/dropvane.rc PROPERTIES
  OBJECT_DEPENDS "${icon_file};${MANIFEST_FILE}")

file(GLOB gui_sources CONFIGURE_DEPENDS src/gui/*.cpp src/gui/win32/*.cpp)
add_library(dropvane_gui STATIC ${gui_sources})
dropvane_include_root(gui)
target_include_directories(dropvane_gui PUBLIC ${gui_include_root})
target_compile_options(dropvane_gui PUBLIC -Wall -Wextra)
target_link_libraries(dropvane_gui PUBLIC dropvane_core ole32 oleaut32 shell32 user32 gdi32 uuid version)

add_executable(dropvane src/main.cpp ${CMAKE_BINARY_DIR}/generated/dropvane.rc)
target_link_libraries(dropvane PRIVATE dropvane_gui)
# The load configuration (src/platform/win32/load_config.cpp): linked in by name, as nothing
# calls it, and entered in the file's header after the link, which the linker does not do.
target_link_options(dropvane PRIVATE -Wl,--undefined=_load_config_used)
set(set_load_config_host ${CMAKE_BINARY_DIR}/host/set_load_config)
add_custom_command(
  OUTPUT ${set_load_config_host}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host
  COMMAND ${DROPVANE_HOST_CXX} -std=c++20 -O2 -o ${set_load_config_host} ${CMAKE_SOURCE_DIR}/tools/set_load_config.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/set_load_config.cpp
  VERBATIM)
add_custom_target(set_load_config_tool DEPENDS ${set_load_config_host})
add_dependencies(dropvane set_load_config_tool)
add_custom_command(TARGET dropvane POST_BUILD COMMAND ${set_load_config_host} $<TARGET_FILE:dropvane> VERBATIM)

# What ships: the program without its debugging information, alone in a portable zip
# (scripts/build-windows.sh) and in a per-user installer.
find_program(DROPVANE_MAKENSIS makensis)
if(DROPVANE_MAKENSIS)
  set(shipped_program ${CMAKE_BINARY_DIR}/installer/dropvane.exe)
  set(installer ${CMAKE_BINARY_DIR}/dropvane-${PROJECT_VERSION}-windows-x86_64-setup.exe)
  add_custom_command(
    OUTPUT ${installer}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/installer
    COMMAND ${CMAKE_STRIP} -o ${shipped_program} $<TARGET_FILE:dropvane>
    COMMAND ${DROPVANE_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DPROGRAM=${shipped_program} -DICON=${icon_file}
            -DOUTFILE=${installer} ${CMAKE_SOURCE_DIR}/packaging/windows/installer.nsi
    DEPENDS dropvane ${icon_file} ${CMAKE_SOURCE_DIR}/packaging/windows/installer.nsi
    VERBATIM)
  add_custom_target(installer ALL DEPENDS ${installer})
endif()
