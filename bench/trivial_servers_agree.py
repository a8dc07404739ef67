#!/usr/bin/env python3
# The two floors of the MCP driver must give the same answers, or the ratios
# against them measure different work: the same lines go to both, and every
# answer must be the same JSON. The lines hold what a client sends (ids of
# both kinds, a notification, members in any order, an "id" nested in the
# arguments) and what neither answers (a reply, a broken line).
#
#   trivial_servers_agree.py <trivial_mcp_server.py> <trivial_mcp_server>
import json
import subprocess
import sys

LINES = [
    {"method": "initialize", "params": {"protocolVersion": "2025-03-26", "capabilities": {},
                                        "clientInfo": {"name": "x", "version": "1"}},
     "jsonrpc": "2.0", "id": 0},
    {"method": "notifications/initialized", "jsonrpc": "2.0"},
    {"jsonrpc": "2.0", "id": 1, "method": "tools/list", "params": {}},
    {"method": "tools/call", "params": {"name": "parlorix_status", "arguments": {"id": "x"}},
     "jsonrpc": "2.0", "id": "call-2"},
    {"jsonrpc": "2.0", "id": 3, "result": {}},
    {"jsonrpc": "2.0", "id": 4, "method": "ping"},
    {"method": "initialize", "params": {"capabilities": {}}, "jsonrpc": "2.0", "id": 5},
]


def answers(command):
    text = "".join(json.dumps(line) + "\n" for line in LINES) + "not json {\n"
    result = subprocess.run(command, input=text, capture_output=True, text=True, timeout=60,
                            check=True)
    return [json.loads(line) for line in result.stdout.splitlines()]


python = answers([sys.executable, sys.argv[1]])
c = answers([sys.argv[2]])
if python != c or len(python) != 5:
    sys.stderr.write("the floors answer differently:\n  python %s\n  C      %s\n" % (python, c))
    sys.exit(1)
