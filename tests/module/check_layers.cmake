# The module's layers use each other one way only: request -> kernels and
# formula, formula -> kernels, kernels -> neither. Every internal include
# names its layer ("kernels/scan.h"), so a wrong-way include is a line that
# names a layer its own may not use. Expects SOURCE_DIR (the module's src/).
set(forbidden_kernels "formula|request")
set(forbidden_formula "request")
set(forbidden_request "")
foreach(layer kernels formula request)
  file(GLOB_RECURSE files "${SOURCE_DIR}/${layer}/*.h" "${SOURCE_DIR}/${layer}/*.cpp")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" includes REGEX "^#include \"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([^\"]*)\".*" "\\1" header "${line}")
      if(NOT header MATCHES "^(tavrin(_formula)?\\.h|(kernels|formula|request)/.+)$")
        message(FATAL_ERROR "${file}: include \"${header}\" does not name its layer")
      endif()
      if(NOT forbidden_${layer} STREQUAL "" AND header MATCHES "^(${forbidden_${layer}})/")
        message(FATAL_ERROR "${file}: the ${layer} layer may not include \"${header}\"")
      endif()
    endforeach()
  endforeach()
endforeach()
