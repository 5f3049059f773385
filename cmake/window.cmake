# The desktop program: one executable, with the window `main` (the only user of WebKit) built as a
# module whose bytes are embedded in it. The executable links GTK (tray, dialogs, main loop) but not
# WebKit; it loads the module from memory only when it creates the window
# (src/platform/gtk/window_module.cpp), so a run without a display never maps WebKit.
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)

set(KW_WINDOW_MODULE_SOURCES ${CMAKE_SOURCE_DIR}/src/platform/gtk/desktop_window.cpp)

# ---- the module: WebKit, GTK and the window's own code only. Every kw:: symbol it uses resolves
# at load time to the one core in the executable (one App, one set of statics), so it is compiled
# with the core's headers but links no core library.
add_library(kettleway_window MODULE ${KW_WINDOW_MODULE_SOURCES})
target_include_directories(kettleway_window PRIVATE $<TARGET_PROPERTY:kettleway_core,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(kettleway_window PRIVATE $<TARGET_PROPERTY:kettleway_core,INTERFACE_COMPILE_DEFINITIONS>)
target_link_libraries(kettleway_window PRIVATE Boost::headers nlohmann_json::nlohmann_json PkgConfig::WEBKIT)
set_target_properties(kettleway_window PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${KW_GEN})

# ---- its bytes, embedded in the executable. The copy embedded has no debugging sections: the
# whole file is held in memory while the window runs. The module in the build folder keeps them
# (gdb: add-symbol-file).
set(KW_WINDOW_MODULE_FILE ${KW_GEN}/kettleway_window.embedded.so)
add_custom_command(
  OUTPUT ${KW_WINDOW_MODULE_FILE}
  COMMAND ${CMAKE_OBJCOPY} --strip-debug $<TARGET_FILE:kettleway_window> ${KW_WINDOW_MODULE_FILE}
  DEPENDS kettleway_window
  COMMENT "Preparing the window module for embedding")
add_custom_target(kettleway_window_embedded DEPENDS ${KW_WINDOW_MODULE_FILE})
file(CONFIGURE OUTPUT ${KW_GEN}/window_module.S CONTENT [[
  .section .rodata.kw_window_module,"a"
  .global kw_window_module
  .hidden kw_window_module
  .balign 16
kw_window_module:
  .incbin "@KW_WINDOW_MODULE_FILE@"
  .global kw_window_module_end
  .hidden kw_window_module_end
kw_window_module_end:
  .section .note.GNU-stack,"",@progbits
]] @ONLY)
set_source_files_properties(${KW_GEN}/window_module.S PROPERTIES OBJECT_DEPENDS ${KW_WINDOW_MODULE_FILE})

# ---- the executable: its objects once, linked with the page (kettleway_page). The window bench
# links the same objects with its own page (bench/window/program.cmake).
file(GLOB_RECURSE KW_GTK_SOURCES CONFIGURE_DEPENDS src/platform/gtk/*.cpp)
list(REMOVE_ITEM KW_GTK_SOURCES ${KW_WINDOW_MODULE_SOURCES})
add_library(kettleway_program OBJECT src/app/main.cpp ${KW_GTK_SOURCES} ${KW_GEN}/window_module.S)
add_dependencies(kettleway_program kettleway_window_embedded)
target_link_libraries(kettleway_program PRIVATE kettleway_core kettleway_page PkgConfig::GTK)
target_precompile_headers(kettleway_program REUSE_FROM kettleway_core)
if(KW_FUZZ)
  target_compile_options(kettleway_program PRIVATE -fsanitize=fuzzer-no-link)
endif()
kw_batch_sources(kettleway_program ${CMAKE_SOURCE_DIR}/src)

function(kw_add_desktop_program target page_library)
  add_executable(${target} $<TARGET_OBJECTS:kettleway_program>)
  target_link_libraries(${target} PRIVATE kettleway_core ${page_library} PkgConfig::GTK ${CMAKE_DL_LIBS})
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DMODULE=${KW_WINDOW_MODULE_FILE} -DEXE=$<TARGET_FILE:${target}>
            -P ${CMAKE_SOURCE_DIR}/cmake/check-window-module.cmake
    COMMENT "Checking the window module against ${target}")
endfunction()
kw_add_desktop_program(kettleway kettleway_page)
