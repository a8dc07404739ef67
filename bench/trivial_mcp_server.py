#!/usr/bin/env python3
# A floor of the MCP driver (the other is trivial_mcp_server.c): a stdio MCP
# server that does nothing but answer, one JSON-RPC message per line, with
# the same tool name and a small result shaped like the application's.
import json
import sys


def answer(message):
    method = message.get("method")
    if method == "initialize":
        return {
            "protocolVersion": message.get("params", {}).get("protocolVersion", "2025-06-18"),
            "capabilities": {"tools": {}},
            "serverInfo": {"name": "trivial", "version": "1"},
        }
    if method == "tools/list":
        return {"tools": [{"name": "parlorix_status", "inputSchema": {"type": "object"}}]}
    if method == "tools/call":
        data = {"ok": True, "summary": "Status.", "data": {"accounts": []}}
        return {"content": [{"type": "text", "text": "Status."}], "structuredContent": data}
    return {}


for line in sys.stdin:
    try:
        message = json.loads(line)
    except ValueError:
        continue
    if "id" not in message or "method" not in message:
        continue  # a notification or a reply
    reply = {"jsonrpc": "2.0", "id": message["id"], "result": answer(message)}
    sys.stdout.write(json.dumps(reply) + "\n")
    sys.stdout.flush()
