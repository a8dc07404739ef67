# The engine's own share of a tool call, looped on its strand. CI runs its
# short form as a test so that it keeps building and working.
if(TARGET ParlorixEngineTesting)
  add_executable(calls_bench calls_bench.cpp)
  target_link_libraries(calls_bench PRIVATE ParlorixEngineTesting benchmark::benchmark)
  parlorix_warnings(calls_bench)
  if(PARLORIX_BUILD_TESTS)
    add_test(NAME calls_bench_short COMMAND calls_bench --seconds 0.5 --sessions 5)
    set_tests_properties(calls_bench_short PROPERTIES LABELS bench TIMEOUT 120)
  endif()
endif()
