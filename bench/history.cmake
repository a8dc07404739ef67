# A history sync of the phone through the service into the application's
# store, against the lean insert of the same rows (history_floor). The
# driver runs beside the end-to-end tests' client and harness; run by hand
# after a build:
#   node build/Tests/e2e/client/history-bench.mjs --app <Parlorix> --world <velmora_fake_world>
#        --floor build/bench/history_floor [--messages 100000] [--chats 50]
if(TARGET velmora_testsupport AND TARGET ParlorixStore)
  find_package(SQLite3 REQUIRED)
  add_executable(history_floor history_floor.cpp)
  target_link_libraries(history_floor PRIVATE velmora_testsupport ParlorixStore SQLite::SQLite3)
  parlorix_warnings(history_floor)
  find_program(PARLORIX_BENCH_NODE node)
  if(PARLORIX_BENCH_NODE)
    # With the end-to-end modules it imports, which the end-to-end tests copy
    # there only when they are registered.
    configure_file("${CMAKE_CURRENT_SOURCE_DIR}/history_bench.mjs"
                   "${CMAKE_BINARY_DIR}/Tests/e2e/client/history-bench.mjs" COPYONLY)
    foreach(module IN ITEMS harness.mjs world.mjs)
      configure_file("${PROJECT_SOURCE_DIR}/Tests/e2e/${module}"
                     "${CMAKE_BINARY_DIR}/Tests/e2e/client/${module}" COPYONLY)
    endforeach()
    # A short form in the suite, so that the driver and the world's command
    # keep working (every message sent must be stored); its figures over
    # 2,000 messages are not figures and fail nothing.
    find_program(PARLORIX_BENCH_PYTHON python3)
    if(PARLORIX_BENCH_PYTHON AND PARLORIX_BUILD_TESTS AND PARLORIX_DEVELOPMENT
       AND TARGET velmora_fake_world)
      set(bench_app "${CMAKE_BINARY_DIR}/Parlorix.app/Contents")
      add_test(
        NAME history_bench_short
        COMMAND "${PARLORIX_BENCH_NODE}" "${CMAKE_BINARY_DIR}/Tests/e2e/client/history-bench.mjs"
                --app "${bench_app}/MacOS/Parlorix"
                --world "$<TARGET_FILE:velmora_fake_world>"
                --floor "$<TARGET_FILE:history_floor>"
                --messages 2000 --chats 10
        WORKING_DIRECTORY "${CMAKE_BINARY_DIR}/Tests/e2e/client")
      set_tests_properties(history_bench_short PROPERTIES TIMEOUT 180 COST 10 LABELS bench)
    endif()
  endif()
endif()
