# Reading voice messages: a crafted 16 MiB file refused, and a real
# 60-second voice note transcribed, each in its own process so that its
# peak memory is its own. The voice note is spoken by espeak-ng and encoded
# with libopus and libogg (Tests/voice) when the benchmark runs.
if(TARGET ParlorixApp)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(MEDIA_BENCH REQUIRED IMPORTED_TARGET pocketsphinx sphinxbase)
  set(media_bench_includes "")
  foreach(folder IN LISTS MEDIA_BENCH_INCLUDE_DIRS)
    if(IS_DIRECTORY "${folder}")
      list(APPEND media_bench_includes "${folder}")
    endif()
  endforeach()
  add_executable(media_bench media_bench.cpp)
  target_link_libraries(media_bench PRIVATE ParlorixApp parlorix_voice_note benchmark::benchmark
                                          ${MEDIA_BENCH_LINK_LIBRARIES})
  target_include_directories(media_bench SYSTEM PRIVATE ${media_bench_includes})
  parlorix_warnings(media_bench)
endif()
