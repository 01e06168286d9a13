# Cross build for the module's own machine: 32-bit big-endian PowerPC Linux,
# with Debian's powerpc-linux-gnu cross compiler. Programs are linked
# statically and CTest runs them through qemu-ppc.
#
#   cmake -S . -B build/ppc -DCMAKE_TOOLCHAIN_FILE=cmake/powerpc-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

# Each tool is looked for once, with a message that says how to get it.
function(tavrin_require_tool var name package)
  find_program(${var} ${name})
  if(NOT ${var})
    message(FATAL_ERROR "${name} was not found: install the Debian package ${package} "
                        "(scripts/install-deps.sh installs it).")
  endif()
endfunction()
tavrin_require_tool(TAVRIN_PPC_GCC powerpc-linux-gnu-gcc gcc-powerpc-linux-gnu)
tavrin_require_tool(TAVRIN_PPC_GXX powerpc-linux-gnu-g++ g++-powerpc-linux-gnu)
tavrin_require_tool(TAVRIN_QEMU_PPC qemu-ppc qemu-user)
set(CMAKE_C_COMPILER ${TAVRIN_PPC_GCC})
set(CMAKE_CXX_COMPILER ${TAVRIN_PPC_GXX})

set(CMAKE_FIND_ROOT_PATH /usr/powerpc-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# PowerPC has fused multiply-add instructions and GCC contracts a*b + c into
# them by default; results must match every other build bit for bit.
set(CMAKE_C_FLAGS_INIT "-ffp-contract=off")
set(CMAKE_CXX_FLAGS_INIT "-ffp-contract=off")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVRIN_QEMU_PPC})
