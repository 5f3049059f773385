# Run after linking the desktop program (cmake -P, with NM, MODULE and EXE set): the window module
# must find every core symbol it uses in the executable, and must define none of the core's own:
# its only strong kw:: definitions are the window's (inline functions of the headers are weak and
# bind to the executable's copies when it loads).
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${NM} -D --undefined-only ${MODULE} OUTPUT_VARIABLE undefined COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${NM} -D --defined-only ${MODULE} OUTPUT_VARIABLE module_defined COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${NM} -D --defined-only ${EXE} OUTPUT_VARIABLE exe_defined COMMAND_ERROR_IS_FATAL ANY)

# A kw:: name, mangled: the namespace appears as "2kw".
string(REGEX MATCHALL "[^ \n]*2kw[^ \n]*" needed "${undefined}")
set(missing "")
foreach(sym IN LISTS needed)
  string(FIND "${exe_defined}" " ${sym}\n" at)
  if(at EQUAL -1)
    list(APPEND missing ${sym})
  endif()
endforeach()
if(missing)
  list(JOIN missing "\n  " text)
  message(FATAL_ERROR "The window module needs core symbols that the executable does not define (reference "
                      "them in kModuleImports, src/platform/gtk/window_module.cpp):\n  ${text}")
endif()

string(REGEX MATCHALL "[0-9a-f]+ [TDBR] [^ \n]*2kw[^ \n]*" strong "${module_defined}")
list(FILTER strong EXCLUDE REGEX "13DesktopWindow")
if(strong)
  list(JOIN strong "\n  " text)
  message(FATAL_ERROR "The window module defines core symbols of its own (core code linked twice):\n  ${text}")
endif()
