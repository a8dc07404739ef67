# Tool calls through the bridge helper with the official MCP SDK client,
# against a trivial stdio MCP server in the same run. It runs beside the
# end-to-end test's client, whose set-up (the test e2e.npm_ci) installs the
# SDK; run by hand after a build:
#   node build/Tests/e2e/client/mcp-bench.mjs --app <Parlorix> --helper <parlorix>
#        --floor bench/trivial_mcp_server.py [--seconds S] [--clients 1,50]
find_program(PARLORIX_BENCH_NODE node)
if(PARLORIX_BENCH_NODE)
  configure_file("${CMAKE_CURRENT_SOURCE_DIR}/mcp_bench.mjs"
                 "${CMAKE_BINARY_DIR}/Tests/e2e/client/mcp-bench.mjs" COPYONLY)
endif()
