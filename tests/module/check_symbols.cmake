# The module's symbols: the shared library exports its C interface and
# nothing else, and each instruction set's lane units define symbols only in
# that set's namespace, so no set's code can stand in for another's at link
# time (an AVX-512 copy of a shared template picked for an SSE2 caller would
# fault on older CPUs).
# Expects NM, LIBRARY (the shared library), OBJECTS (the layers' objects,
# joined by '|') and EXPORTS (the expected exports, joined by '|').
execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
  OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} could not list ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n ]+\n" names "${listing}")
set(exported)
foreach(line IN LISTS names)
  string(STRIP "${line}" name)
  list(APPEND exported ${name})
endforeach()
list(SORT exported)
string(REPLACE "|" ";" expected "${EXPORTS}")
list(SORT expected)
if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "${LIBRARY} exports\n  ${exported}\nwhere the interface is\n  ${expected}")
endif()

string(REPLACE "|" ";" objects "${OBJECTS}")
set(units 0)
foreach(object IN LISTS objects)
  if(NOT object MATCHES "_(sse2|avx2|avx512)\\.cpp\\.o$")
    continue()
  endif()
  set(set ${CMAKE_MATCH_1})
  math(EXPR units "${units} + 1")
  # Global and weak definitions only: local ones cannot meet another unit's.
  execute_process(COMMAND "${NM}" -C --defined-only --extern-only "${object}"
    OUTPUT_VARIABLE listing RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} could not list ${object}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    if(line STREQUAL "")
      continue()
    endif()
    string(REGEX REPLACE "^[0-9a-f]* *[A-Za-z] " "" symbol "${line}")
    # The compiler's own reference to the C++ runtime's unwinding routine,
    # the same data in every unit.
    if(symbol MATCHES "^DW\\.ref\\.__gxx_personality_v0$")
      continue()
    endif()
    # The set's namespace must own the symbol itself, not merely appear in
    # a template argument: the name starts with it, after any return type.
    if(NOT symbol MATCHES "^([^(<,]* )?(\\(\\*)?tavrin::simd::${set}::")
      message(FATAL_ERROR "${object} defines a symbol outside tavrin::simd::${set}: ${symbol}")
    endif()
  endforeach()
endforeach()
if(DEFINED EXPECT_UNITS AND NOT units EQUAL EXPECT_UNITS)
  message(FATAL_ERROR "found ${units} lane units among the objects, expected ${EXPECT_UNITS}")
endif()
