# The Windows program: headless for now, so no window module and no icons yet.
add_executable(dropvane src/main.cpp)
target_link_libraries(dropvane PRIVATE dropvane_core)
target_compile_definitions(dropvane PRIVATE
  DROPVANE_WINDOW_MODULE="dropvane-window.dll" DROPVANE_WINDOW_MODULE_DIR=".")
dropvane_include_root(gui)
target_include_directories(dropvane PRIVATE ${gui_include_root})
