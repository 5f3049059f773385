# Batches: a target's C++ files compiled a few at a time, each batch one translation unit that
# includes them. The headers every file reads (Boost.Asio, the JSON library, the record codec) are
# then instantiated and compiled once per batch instead of once per file, which cuts a fresh build's
# compile work by more than half. A batch includes its files by their path below an include folder
# of the target (`#include "lib/app.cpp"`), never by an absolute path, so that its text is the same
# in every checkout and the compiler cache shares its object between them.
#
# KW_BATCH_SIZE files go into one batch; 0 or 1 compiles every file alone (the better choice while
# editing one file again and again without a compiler cache: -DKW_BATCH_SIZE=0). Eight is where the
# saving levels off: a core batch of 16 files took as much processor time as its two batches of 8
# (105 s against 101 s), and eight per batch still leaves a core about 20 batches to share out.
set(KW_BATCH_SIZE 8 CACHE STRING "C++ files compiled together in one batch (0 or 1: each file alone)")

# Files compiled alone even in a batched build: a name of theirs at file scope (in an unnamed
# namespace, or static) is also one of another file's near them, which a batch would see twice. A
# build that stops with "redefinition of" in batches/<target>/batch_N.cpp names the next one to add
# (or the name to make distinct). Paths below the source folder.
set(KW_BATCH_ALONE
    # Fd (an unnamed-namespace type in each; platform/process.h has kw::Fd)
    src/backup/zip_writer.cpp src/java_manager/archive.cpp src/lib/copy.cpp src/lib/files.cpp src/lib/zip_reader.cpp
    src/automation/fleet.cpp                # unix_millis_now (lib/files.h)
    src/backup/partial_archives.cpp         # has_random_part (lies near backup.cpp's names)
    src/backup/second_copy.cpp              # numbered (backup/backup.cpp)
    src/lib/file_system.cpp src/lib/write_records.cpp  # same_file, write_all (lib/files.cpp's neighbours)
    src/settings/server_settings.cpp        # is_digit (settings/detection.cpp)
    src/crash_report/crash_report.cpp       # unix_now (lib/files.h)
    src/mod_compatibility/compat.cpp        # ascii_lower (lib/text.h)
    src/platform/plugins.cpp                # json: nlohmann::json by a using-declaration (kw::json)
    src/platform/single_instance.cpp        # os_error (platform/process.cpp)
    src/settings/server_settings.cpp        # is_digit (settings/detection.cpp)
    tests/unit/diagnostics_scan_test.cpp    # codes_of (diagnostics_rules_test.cpp)
    tests/unit/http_client_test.cpp         # read_file (support/files.h)
    tests/unit/java_runtime_test.cpp        # sha256_hex (support/version_services.h)
    tests/unit/json_writer_test.cpp         # Game (json_reader_test.cpp)
    tests/unit/mod_compat_test.cpp          # make_zip (support/zip_tools.h and support/archives.h)
    tests/unit/records_player_lists_test.cpp  # ReadCase (records_automation_test.cpp)
    tests/unit/records_templates_test.cpp   # ReadCase
    tests/unit/server_log_test.cpp          # Lines (server_console_test.cpp)
    tests/unit/server_supervision_test.cpp  # run_task (support/run_task.h)
    tests/unit/settings_config_test.cpp)    # read_file, write_file (support/files.h)

# kw_batch_sources(TARGET BASE): the target's .cpp files below BASE (an include folder of the target)
# are compiled in batches. Files elsewhere (generated ones) and those in KW_BATCH_ALONE stay alone.
function(kw_batch_sources target base)
  if(KW_BATCH_SIZE LESS 2)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  set(batched "")
  foreach(src ${sources})
    if(NOT src MATCHES "\\.cpp$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE abs)
    cmake_path(IS_PREFIX base ${abs} NORMALIZE below)
    file(RELATIVE_PATH from_root ${CMAKE_SOURCE_DIR} ${abs})
    if(below AND NOT from_root IN_LIST KW_BATCH_ALONE)
      list(APPEND batched ${abs})
    endif()
  endforeach()
  list(LENGTH batched count)
  if(count LESS 2)
    return()
  endif()
  set(dir ${CMAKE_BINARY_DIR}/batches/${target})
  set(index 0)
  set(text "")
  set(in_batch 0)
  set(made "")
  foreach(abs ${batched})
    file(RELATIVE_PATH rel ${base} ${abs})
    string(APPEND text "#include \"${rel}\"\n")
    set_source_files_properties(${abs} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
    math(EXPR in_batch "${in_batch} + 1")
    if(in_batch EQUAL KW_BATCH_SIZE)
      file(CONFIGURE OUTPUT ${dir}/batch_${index}.cpp CONTENT "// Generated (cmake/batches.cmake).\n${text}")
      list(APPEND made ${dir}/batch_${index}.cpp)
      math(EXPR index "${index} + 1")
      set(text "")
      set(in_batch 0)
    endif()
  endforeach()
  if(in_batch GREATER 0)
    file(CONFIGURE OUTPUT ${dir}/batch_${index}.cpp CONTENT "// Generated (cmake/batches.cmake).\n${text}")
    list(APPEND made ${dir}/batch_${index}.cpp)
  endif()
  target_sources(${target} PRIVATE ${made})
endfunction()
