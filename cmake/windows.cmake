# The Windows build (cross-built with cmake/mingw-w64.cmake; scripts/build-windows.sh sets
# it up). Boost and nlohmann-json come as headers from DROPVANE_WINDOWS_DEPS/headers, a
# folder that links to just those two; libqrencode and GoogleTest are cross-built there too.
set(DROPVANE_WINDOWS_DEPS "" CACHE PATH "Folder of the dependencies cross-built for Windows")
if(NOT IS_DIRECTORY "${DROPVANE_WINDOWS_DEPS}/headers")
  message(FATAL_ERROR "DROPVANE_WINDOWS_DEPS has no headers folder: build with scripts/build-windows.sh")
endif()

set(platform_dir win32)
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00 UNICODE _UNICODE)

add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${DROPVANE_WINDOWS_DEPS}/headers")
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${DROPVANE_WINDOWS_DEPS}/headers")

# zlib's crc32 stands in for ISA-L's; without this CMake picks zlib's DLL import library.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

set(ENV{PKG_CONFIG_LIBDIR} "${DROPVANE_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# SHA-256 and random bytes come from BCrypt, CRC-32 from zlib; Beast needs Winsock; the wide
# command line is split by shell32, which with COM (ole32) also shows a file in its folder.
set(platform_libraries ws2_32 mswsock iphlpapi bcrypt shell32 ole32 oleaut32 uuid ZLIB::ZLIB)

# Programs built here run under Wine: tests and their discovery.
find_program(DROPVANE_WINE wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(DROPVANE_WINE wine64)
if(DROPVANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DROPVANE_WINE})
endif()
