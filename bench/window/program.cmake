# The window bench's own build of the desktop program: the same objects as `kettleway`, linked with
# the page plus the bench's probe script (bench/window/page) instead of the page alone. Built to
# build/bench/window-program/kettleway; the program that ships has no such page and no option
# for one.
set(KW_BENCH_PAGE ${KW_GEN}/bench-window-page)
add_custom_command(
  OUTPUT ${KW_BENCH_PAGE}/dist/index.html
  COMMAND ${NODE_PROGRAM} ${CMAKE_SOURCE_DIR}/bench/window/page/make-page.mjs ${CMAKE_SOURCE_DIR}/web/dist ${KW_BENCH_PAGE}/dist
  DEPENDS ${KW_PAGE_STAMP} ${CMAKE_SOURCE_DIR}/bench/window/page/make-page.mjs ${CMAKE_SOURCE_DIR}/bench/window/page/probe.js
  COMMENT "Adding the window bench's probe to the page")
add_custom_command(
  OUTPUT ${KW_BENCH_PAGE}/page_assets.S ${KW_BENCH_PAGE}/page_assets_table.cpp
  COMMAND ${NODE_PROGRAM} ${CMAKE_SOURCE_DIR}/tools/embed-page.mjs ${KW_BENCH_PAGE}/dist ${KW_BENCH_PAGE}
  DEPENDS ${KW_BENCH_PAGE}/dist/index.html ${CMAKE_SOURCE_DIR}/tools/embed-page.mjs
  COMMENT "Embedding the window bench's page")
add_library(kettleway_bench_window_page STATIC
  ${KW_BENCH_PAGE}/page_assets.S ${KW_BENCH_PAGE}/page_assets_table.cpp ${CMAKE_SOURCE_DIR}/src/page/page_assets.cpp)
target_include_directories(kettleway_bench_window_page PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(kettleway_bench_window_page PUBLIC PkgConfig::BROTLI)

kw_add_desktop_program(kettleway_bench_window kettleway_bench_window_page)
set_target_properties(kettleway_bench_window PROPERTIES OUTPUT_NAME kettleway
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/window-program)

# The bench's baseline beside the program: a minimal WebKitGTK window (one web view, one line of
# text), built to build/bench/window-program/minimal-window.
add_executable(kettleway_bench_minimal_window ${CMAKE_SOURCE_DIR}/bench/window/minimal/minimal_window.c)
target_link_libraries(kettleway_bench_minimal_window PRIVATE PkgConfig::WEBKIT PkgConfig::GTK)
set_target_properties(kettleway_bench_minimal_window PROPERTIES OUTPUT_NAME minimal-window
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/window-program)
set_property(GLOBAL APPEND PROPERTY KW_BENCH_TARGETS kettleway_bench_window kettleway_bench_minimal_window)
if(TARGET bench_window)
  add_dependencies(bench_window kettleway_bench_minimal_window)
endif()
