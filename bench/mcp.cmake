# Tool calls through the bridge helper with the official MCP SDK client,
# one agent process per client, against two trivial stdio MCP servers in the
# same run: the Python one and the one in C. It runs beside the end-to-end
# test's client, whose set-up (the test e2e.npm_ci) installs the SDK; run by
# hand after a build:
#   node build/Tests/e2e/client/mcp-bench.mjs --app <Parlorix> --helper <parlorix>
#        --floor bench/trivial_mcp_server.py --floor-c build/bench/trivial_mcp_server
#        [--seconds S] [--clients 1,50]
find_program(PARLORIX_BENCH_NODE node)
find_program(PARLORIX_BENCH_PYTHON python3)
enable_language(C)
add_executable(trivial_mcp_server trivial_mcp_server.c)
target_compile_options(trivial_mcp_server PRIVATE -Wall -Wextra -Wpedantic)
if(PARLORIX_BENCH_PYTHON AND PARLORIX_BUILD_TESTS)
  add_test(NAME trivial_mcp_servers_agree
           COMMAND "${PARLORIX_BENCH_PYTHON}" "${CMAKE_CURRENT_SOURCE_DIR}/trivial_servers_agree.py"
                   "${CMAKE_CURRENT_SOURCE_DIR}/trivial_mcp_server.py"
                   "$<TARGET_FILE:trivial_mcp_server>")
  set_tests_properties(trivial_mcp_servers_agree PROPERTIES LABELS bench TIMEOUT 120)
endif()
if(PARLORIX_BENCH_NODE)
  configure_file("${CMAKE_CURRENT_SOURCE_DIR}/mcp_bench.mjs"
                 "${CMAKE_BINARY_DIR}/Tests/e2e/client/mcp-bench.mjs" COPYONLY)
  # A short form in the suite, so that the driver keeps working; its ratios
  # over a fraction of a second are not figures and fail nothing.
  if(PARLORIX_BENCH_PYTHON AND PARLORIX_BUILD_TESTS AND PARLORIX_DEVELOPMENT AND PARLORIX_NPM)
    set(bench_app "${CMAKE_BINARY_DIR}/Parlorix.app/Contents")
    add_test(
      NAME mcp_bench_short
      COMMAND "${PARLORIX_BENCH_NODE}" "${CMAKE_BINARY_DIR}/Tests/e2e/client/mcp-bench.mjs"
              --app "${bench_app}/MacOS/Parlorix"
              --helper "${bench_app}/Helpers/parlorix"
              --floor "${CMAKE_CURRENT_SOURCE_DIR}/trivial_mcp_server.py"
              --floor-c "$<TARGET_FILE:trivial_mcp_server>"
              --seconds 0.3 --clients 1,4 --warm-calls 200
      WORKING_DIRECTORY "${CMAKE_BINARY_DIR}/Tests/e2e/client")
    set_tests_properties(mcp_bench_short PROPERTIES
      FIXTURES_REQUIRED ParlorixE2EClient
      TIMEOUT 120
      COST 4
      LABELS bench)
  endif()
endif()
