# Fails when the module's machine code holds a fused multiply-add: one
# rounding where the source asks for two gives other counts on some pixels.
# Expects OBJDUMP, LIBRARY and PATTERN (the mnemonics, as a regex).
execute_process(COMMAND "${OBJDUMP}" -d --no-show-raw-insn "${LIBRARY}"
  OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} could not disassemble ${LIBRARY}")
endif()
string(REGEX MATCHALL "[\t ](${PATTERN})[\t ][^\n]*" fused "${listing}")
list(LENGTH fused count)
if(count GREATER 0)
  list(SUBLIST fused 0 5 first)
  string(REPLACE ";" "\n" first "${first}")
  message(FATAL_ERROR "${count} fused multiply-add instructions in ${LIBRARY}, such as:\n${first}\n"
                      "Build with -ffp-contract=off and use no fused intrinsics.")
endif()
