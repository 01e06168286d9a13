# The host's rooms use each other one way only:
#   settings                             the bottom
#   image                                above it (it quotes names as settings quote values)
#   colour                               above settings only (counts to RGB on a palette)
#   render, animate                      above them (animate may use render)
#   deep                                 beside render (it uses render; it paints
#                                        with the module's own colour wheel)
#   server, cluster                      above those
#   bench                                below cli only
#   cli, and python/ and fuzz/ beside it the top
# A host file includes another room's header by its room ("render/tile_renderer.h");
# bench's own headers are included by their bare names. Of the module, the
# hosts include only its public headers; bench, which times the kernels,
# and deep, which paints with the module's colour wheel,
# may include their headers too. Every wrong-way include is listed, then
# the check fails. Expects ROOT (the project's top folder).
cmake_minimum_required(VERSION 3.21)

set(rooms settings image colour render deep animate server cluster bench cli python fuzz)
set(allowed_settings "")
set(allowed_image settings)
set(allowed_colour settings)
set(allowed_render settings image colour)
set(allowed_deep settings image colour render module)
set(allowed_animate settings image colour render deep)
set(allowed_server settings image colour render deep)
set(allowed_cluster settings image colour render deep)
set(allowed_bench settings image colour render deep animate server cluster module)
set(allowed_cli settings image colour render deep animate server cluster bench)
set(allowed_python settings image colour render deep animate server cluster bench)
set(allowed_fuzz settings image colour render deep animate server cluster bench)
set(host_rooms settings image colour render deep animate server cluster cli)

set(folder_bench "${ROOT}/bench")
set(folder_python "${ROOT}/python/src")
set(folder_fuzz "${ROOT}/fuzz")
foreach(room IN LISTS host_rooms)
  set(folder_${room} "${ROOT}/host/${room}")
endforeach()

set(faults "")
foreach(room IN LISTS rooms)
  file(GLOB_RECURSE files "${folder_${room}}/*.h" "${folder_${room}}/*.cpp")
  foreach(file IN LISTS files)
    get_filename_component(beside "${file}" DIRECTORY)
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
      # The room the header belongs to.
      set(to "")
      if(header MATCHES "^tavrin(_formula)?\\.h$")
        continue()
      elseif(header MATCHES "^(kernels|formula|request)/")
        set(to module)
      elseif(header MATCHES "^([a-z_]+)/")
        list(FIND host_rooms "${CMAKE_MATCH_1}" at)
        if(at GREATER -1)
          set(to "${CMAKE_MATCH_1}")
        endif()
      elseif(NOT header MATCHES "/" AND EXISTS "${beside}/${header}")
        set(to "${room}")
      elseif(NOT header MATCHES "/" AND EXISTS "${folder_bench}/${header}")
        set(to bench)
      endif()
      file(RELATIVE_PATH shown "${ROOT}" "${file}")
      if(to STREQUAL "")
        string(APPEND faults "  ${shown}: include \"${header}\" does not name its room\n")
      elseif(NOT to STREQUAL room AND NOT to IN_LIST allowed_${room})
        string(APPEND faults "  ${shown}: the ${room} room may not include \"${header}\" (${to})\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(NOT faults STREQUAL "")
  message(FATAL_ERROR "includes against the rooms' directions:\n${faults}")
endif()
