# Builds the page with Vite (web/ -> web/dist) and embeds its files, Brotli-compressed, into the
# library kettleway_page. The page's sources are not listed here: its build writes a dependency file
# naming every file under web/src and web/public (web/vite.config.ts), from which Ninja knows when to
# build it again. A build with nothing changed neither builds the page nor configures anew.

# The command functions and record types of web/src/ipc, generated from the command table and the
# record declarations. A change of a C++ source that leaves them as they were rebuilds no page.
set(KW_PAGE_GENERATED ${CMAKE_SOURCE_DIR}/web/src/ipc/commands.gen.ts ${CMAKE_SOURCE_DIR}/web/src/ipc/records.gen.ts)
add_custom_command(
  OUTPUT ${KW_PAGE_GENERATED}
  COMMAND npm run --silent gen
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen-commands.mjs ${CMAKE_SOURCE_DIR}/tools/gen-records.mjs
          ${CMAKE_SOURCE_DIR}/src/lib/commands.json ${KW_RECORD_SOURCES}
  COMMENT "Generating the page's command functions and record types")
set(KW_PAGE_STAMP ${KW_GEN}/page.stamp)
set(KW_PAGE_DEPFILE ${KW_GEN}/page.d)
option(KW_PAGE_PREBUILT "Embed web/dist as an earlier build left it instead of building the page" OFF)
if(KW_PAGE_PREBUILT)
  add_custom_command(
    OUTPUT ${KW_PAGE_STAMP}
    COMMAND ${CMAKE_COMMAND} -E touch ${KW_PAGE_STAMP}
    DEPENDS ${CMAKE_SOURCE_DIR}/web/dist/index.html
    COMMENT "Using the page built earlier")
else()
add_custom_command(
  OUTPUT ${KW_PAGE_STAMP}
  COMMAND ${CMAKE_COMMAND} -E env KW_PAGE_DEPFILE=${KW_PAGE_DEPFILE} KW_PAGE_STAMP=${KW_PAGE_STAMP}
          ${NODE_PROGRAM} ${CMAKE_SOURCE_DIR}/tools/ticking.mjs "Building the page" --
          npm run --silent build
  COMMAND ${CMAKE_COMMAND} -E touch ${KW_PAGE_STAMP}
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web
  DEPFILE ${KW_PAGE_DEPFILE}
  DEPENDS ${KW_PAGE_GENERATED} ${CMAKE_SOURCE_DIR}/web/index.html ${CMAKE_SOURCE_DIR}/web/package.json
          ${CMAKE_SOURCE_DIR}/web/package-lock.json ${CMAKE_SOURCE_DIR}/web/tsconfig.json
          ${CMAKE_SOURCE_DIR}/web/tsconfig.node.json ${CMAKE_SOURCE_DIR}/web/vite.config.ts
  COMMENT "Building the page"
  USES_TERMINAL)
endif()
add_custom_command(
  OUTPUT ${KW_GEN}/page_assets.S ${KW_GEN}/page_assets_table.cpp
  COMMAND ${NODE_PROGRAM} ${CMAKE_SOURCE_DIR}/tools/embed-page.mjs ${CMAKE_SOURCE_DIR}/web/dist ${KW_GEN}
  DEPENDS ${KW_PAGE_STAMP} ${CMAKE_SOURCE_DIR}/tools/embed-page.mjs
  COMMENT "Embedding the page")
add_library(kettleway_page STATIC
  ${KW_GEN}/page_assets.S ${KW_GEN}/page_assets_table.cpp ${CMAKE_SOURCE_DIR}/src/page/page_assets.cpp)
target_include_directories(kettleway_page PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(kettleway_page PUBLIC PkgConfig::BROTLI)
