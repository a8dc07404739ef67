# The read tools through the engine at one heavy user's scale. CI runs its
# short form (10,000 messages) as a test so that it keeps building and
# working; the full run is `tools_bench --messages 1000000`.
if(TARGET ParlorixEngineTesting AND TARGET ParlorixStoreCorpus)
  find_package(SQLite3 REQUIRED)
  add_executable(tools_bench tools_bench.cpp)
  target_link_libraries(tools_bench PRIVATE ParlorixEngineTesting ParlorixStoreCorpus
                                             SQLite::SQLite3 benchmark::benchmark)
  parlorix_warnings(tools_bench)
  if(PARLORIX_BUILD_TESTS)
    add_test(NAME tools_bench_short COMMAND tools_bench --messages 10000 --runs 5)
    # COST (about its seconds): ctest starts the suite's longest tests first
    # rather than last, where they would run on alone after everything else.
    set_tests_properties(tools_bench_short PROPERTIES LABELS bench TIMEOUT 300 COST 15)
  endif()
endif()
