# The memory allocator of the shipped programs (the application, the
# WhatsApp service and the bridge helper). With many agents at once the
# application's connection threads allocate what its engine's strand and
# its pool free, and glibc's allocator then spends a good part of the
# application's time passing that memory between its arenas; jemalloc's
# per-thread caches take about a fifth off the application's CPU per call
# at 50 agents, at the peak memory of glibc's (docs/engineering.md, Build:
# the allocator). "system" keeps glibc's.
#
# A checking build (PARLORIX_SANITIZE, PARLORIX_FUZZ) always keeps the
# system allocator: the sanitizers put their own in its place, and one
# linked beside them would hide the memory it hands out from their checks.
set(PARLORIX_ALLOCATOR "jemalloc" CACHE STRING
    "Allocator of the application, the service and the helper: jemalloc or system")
set_property(CACHE PARLORIX_ALLOCATOR PROPERTY STRINGS jemalloc system)

# parlorix_allocator(<target>...)
# Links each of the targets that exists with the chosen allocator.
function(parlorix_allocator)
  if(PARLORIX_SANITIZE OR PARLORIX_FUZZ OR PARLORIX_ALLOCATOR STREQUAL "system")
    return()
  endif()
  if(NOT PARLORIX_ALLOCATOR STREQUAL "jemalloc")
    message(FATAL_ERROR "PARLORIX_ALLOCATOR: ${PARLORIX_ALLOCATOR} is neither jemalloc nor system")
  endif()
  # Debian's libjemalloc-dev (scripts/install-deps); the programs then need
  # its libjemalloc2.
  find_library(PARLORIX_JEMALLOC NAMES jemalloc REQUIRED)
  foreach(target IN LISTS ARGN)
    if(TARGET ${target})
      # Kept although the program calls nothing of it by name: its malloc
      # and free are what the program is to use, in place of glibc's.
      target_link_libraries(${target} PRIVATE
        -Wl,--push-state,--no-as-needed "${PARLORIX_JEMALLOC}" -Wl,--pop-state)
    endif()
  endforeach()
endfunction()
