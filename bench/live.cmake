# A live message through the WhatsApp client against the bare Signal
# decrypt. CI runs a short form as a test so that it keeps building and
# working; the full run is `live_bench --messages 300 --runs 5`.
if(TARGET velmora_testsupport AND TARGET velmora_store_sqlstore AND TARGET vozudede)
  add_executable(live_bench live_bench.cpp)
  target_link_libraries(live_bench PRIVATE velmora_testsupport velmora_store_sqlstore vozudede
                                          benchmark::benchmark)
  parlorix_warnings(live_bench)
  if(PARLORIX_BUILD_TESTS)
    add_test(NAME live_bench_short COMMAND live_bench --messages 20 --runs 1)
    set_tests_properties(live_bench_short PROPERTIES LABELS bench TIMEOUT 300)
  endif()
endif()
