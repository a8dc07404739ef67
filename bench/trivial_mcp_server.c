/* The second floor of the MCP driver, beside the Python one: a stdio MCP
 * server that does nothing but answer, one JSON-RPC message per line, with
 * the same answers as trivial_mcp_server.py (initialize, tools/list, and the
 * status call the driver makes). It reads only what it must of a message:
 * the top-level "id" and "method", and for initialize the protocol version
 * asked for. One thread, blocking on its input.
 *
 * It parses lines from its own client only, but still bounds what it
 * copies: a member it cannot read leaves the line unanswered, as a line
 * that is not JSON. */
#define _POSIX_C_SOURCE 200809L /* getline */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

/* The end of the JSON value at `p` (one past its last character), or NULL
 * when the value does not end within `end`. Strings are walked with their
 * escapes, objects and arrays by their depth. */
static const char* value_end(const char* p, const char* end) {
  int depth = 0;
  while (p < end) {
    char c = *p;
    if (c == '"') {
      for (++p; p < end && *p != '"'; ++p)
        if (*p == '\\') ++p;
      if (p >= end) return NULL;
      ++p;
      if (depth == 0) return p;
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return p; /* a scalar ended by its container */
      if (--depth == 0) return p + 1;
    } else if (depth == 0 && (c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
      return p;
    }
    ++p;
  }
  return depth == 0 ? p : NULL;
}

static const char* skip_space(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
    ++p;
  return p;
}

/* The raw value of the member `key` of the object [object, end): its start
 * and its end, or 0 when the object has no such member at its top level. */
static int member(const char* object, const char* end, const char* key, const char** start,
                  const char** stop) {
  const size_t length = strlen(key);
  const char* p = skip_space(object, end);
  if (p >= end || *p != '{') return 0;
  ++p;
  for (;;) {
    p = skip_space(p, end);
    if (p >= end || *p != '"') return 0;
    const char* name = p + 1;
    const char* name_end = value_end(p, end);
    if (!name_end) return 0;
    p = skip_space(name_end, end);
    if (p >= end || *p != ':') return 0;
    const char* value = skip_space(p + 1, end);
    const char* value_stop = value_end(value, end);
    if (!value_stop || value_stop == value) return 0;
    if ((size_t)(name_end - 1 - name) == length && memcmp(name, key, length) == 0) {
      *start = value;
      *stop = value_stop;
      return 1;
    }
    p = skip_space(value_stop, end);
    if (p >= end || *p != ',') return 0;
    ++p;
  }
}

/* Whether the raw value [start, stop) is the JSON string `text`. */
static int is_string(const char* start, const char* stop, const char* text) {
  const size_t length = strlen(text);
  return (size_t)(stop - start) == length + 2 && start[0] == '"' &&
         memcmp(start + 1, text, length) == 0;
}

int main(void) {
  char* line = NULL;
  size_t capacity = 0;
  ssize_t read;
  while ((read = getline(&line, &capacity, stdin)) > 0) {
    const char* end = line + read;
    const char *id, *id_end, *method, *method_end;
    /* A notification or a reply has no id or no method: nothing to answer. */
    if (!member(line, end, "id", &id, &id_end)) continue;
    if (!member(line, end, "method", &method, &method_end)) continue;
    const int id_length = (int)(id_end - id);
    if (is_string(method, method_end, "initialize")) {
      const char *params, *params_end, *version = NULL, *version_end = NULL;
      if (!member(line, end, "params", &params, &params_end) ||
          !member(params, params_end, "protocolVersion", &version, &version_end) ||
          *version != '"') {
        version = "\"2025-06-18\"";
        version_end = version + strlen(version);
      }
      printf(
          "{\"jsonrpc\": \"2.0\", \"id\": %.*s, \"result\": {\"protocolVersion\": %.*s, "
          "\"capabilities\": {\"tools\": {}}, \"serverInfo\": {\"name\": \"trivial\", "
          "\"version\": \"1\"}}}\n",
          id_length, id, (int)(version_end - version), version);
    } else if (is_string(method, method_end, "tools/list")) {
      printf(
          "{\"jsonrpc\": \"2.0\", \"id\": %.*s, \"result\": {\"tools\": [{\"name\": "
          "\"parlorix_status\", \"inputSchema\": {\"type\": \"object\"}}]}}\n",
          id_length, id);
    } else if (is_string(method, method_end, "tools/call")) {
      printf(
          "{\"jsonrpc\": \"2.0\", \"id\": %.*s, \"result\": {\"content\": [{\"type\": \"text\", "
          "\"text\": \"Status.\"}], \"structuredContent\": {\"ok\": true, \"summary\": "
          "\"Status.\", \"data\": {\"accounts\": []}}}}\n",
          id_length, id);
    } else {
      printf("{\"jsonrpc\": \"2.0\", \"id\": %.*s, \"result\": {}}\n", id_length, id);
    }
    fflush(stdout);
  }
  free(line);
  return 0;
}
