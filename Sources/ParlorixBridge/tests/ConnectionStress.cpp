// Many MCP clients at once through the built application and bridge helper:
// some clients queue many calls and are killed mid-run, as many queue theirs
// and stay, the others call in a loop (tools, pings, waits that they cancel), and the application
// gets SIGTERM while all of that is in flight. Each run must end with the application exiting 0
// after its orderly shutdown, and every answer a live client got before the SIGTERM must be the
// right one.
//
//   ParlorixConnectionStress [--clients N] [--calls M] [--killed K] [--runs R] [--seed S]
//   ParlorixConnectionStress --full      (50 clients, 200 calls, 10 killed, 20 runs)
//
// Prints one line per run and exits 0 only when every run passed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "HubletJSON/JSON.hpp"
#include "ParlorixTransport/LineSocketClient.hpp"
#include "Tests/support/ChildEnvironment.hpp"
#include "Tests/support/ChildProcess.hpp"
#include "Tests/support/Descriptors.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using hublet::JSON;

struct Settings {
  int clients = 8;
  int calls = 30;
  int killed = 2;
  int runs = 2;
  unsigned seed = 1;
};

std::vector<std::string> environmentWith(const std::string& home) {
  return parlorix::testing::childEnvironment({"PARLORIX_HOME=" + home, "PARLORIX_HEADLESS=1"},
                                             {"PARLORIX_"});
}

using parlorix::testing::ChildProcess;
using parlorix::testing::LineReader;
using parlorix::testing::Stream;
using parlorix::testing::writeAll;

// A program of the build with its standard error in a file and, when
// `pipes`, its standard input and output as pipes.
std::unique_ptr<ChildProcess> start(const std::string& program, const std::string& home, bool pipes,
                                    const std::filesystem::path& errors) {
  const Stream standard = pipes ? Stream::piped() : Stream::inherited();
  auto child = std::make_unique<ChildProcess>(
      std::vector<std::string>{program}, environmentWith(home),
      parlorix::testing::ChildStreams{
          .input = standard, .output = standard, .error = Stream::toFile(errors)});
  if (!child->started()) throw std::runtime_error(child->failure());
  return child;
}

std::string call(int id, const std::string& tool, const std::string& arguments) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":)" + arguments +
         "}}";
}

std::string request(int id, const std::string& method) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method +
         R"(","params":{}})";
}

std::optional<JSON> parse(const std::string& line) {
  try {
    return JSON::parse(line);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// What one client saw; a live client's first fault is kept.
struct Outcome {
  int answered = 0;
  std::string fault;
};

struct Run {
  const Settings& settings;
  std::string bridge;
  std::string home;
  std::filesystem::path folder;
  std::atomic<bool> terminating = false;
  std::atomic<int> answeredBeforeTerm = 0;

  // A client that calls in a loop, one request at a time, and now and then
  // starts a long wait and cancels it: the next call must be answered
  // promptly and the cancelled wait never.
  void live(ChildProcess& child, Outcome& outcome, unsigned seed) {
    std::mt19937 random(seed);
    LineReader lines(child.output());
    auto fault = [&](std::string text) {
      if (!terminating && outcome.fault.empty()) outcome.fault = std::move(text);
    };
    auto expect = [&](int id) -> std::optional<JSON> {
      auto line = lines.next(15s);
      if (!line) {
        fault("no answer to request " + std::to_string(id));
        return std::nullopt;
      }
      auto value = parse(*line);
      const JSON* got = value ? (*value)["id"] : nullptr;
      if (!got || *got != JSON(static_cast<double>(id)) || !(*value)["result"]) {
        fault("request " + std::to_string(id) + " got " + *line);
        return std::nullopt;
      }
      if (!terminating) answeredBeforeTerm += 1;
      outcome.answered += 1;
      return value;
    };

    int id = 1;
    if (!writeAll(child.input(), request(id, "initialize")) || !writeAll(child.input(), "\n"))
      return;
    if (!expect(id)) return;
    ++id;
    writeAll(child.input(), call(id, "parlorix_session_create", R"({"purpose":"stress"})") + "\n");
    auto created = expect(id);
    if (!created) return;
    const JSON* token = (*(*(*created)["result"])["structuredContent"])["data"];
    token = token ? (*token)["session"] : nullptr;
    if (!token || !token->stringValue()) {
      fault("no session in " + created->stringified(0));
      return;
    }
    const std::string session = *token->stringValue();

    for (int i = 0; i < settings.calls && !terminating; ++i) {
      ++id;
      std::string line;
      switch (random() % 5) {
        case 0:
          line = request(id, "tools/list");
          break;
        case 1:
          line = request(id, "ping");
          break;
        case 2:
          line = call(id, "parlorix_guide", "{}");
          break;
        case 3:
          line = call(id, "parlorix_status", R"({"session":")" + session + "\"}");
          break;
        default: {
          // A wait of a minute, cancelled at once: it must not hold the
          // connection.
          line = call(id, "parlorix_wait", R"({"session":")" + session + R"(","seconds":60})");
          line += "\n";
          line += R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" +
                  std::to_string(id) + "}}";
          ++id;
          line += '\n';
          line += request(id, "ping");
          break;
        }
      }
      if (!writeAll(child.input(), line + "\n")) return;
      if (!expect(id)) return;
    }
  }

  // A client that queues every call at once, reads one answer and then
  // reads no more: it is killed, or still connected at the SIGTERM.
  void doomed(ChildProcess& child, std::atomic<int>& started) {
    LineReader lines(child.output());
    std::string batch = request(1, "initialize") + "\n";
    for (int i = 0; i < settings.calls; ++i)
      batch += call(i + 2, i % 2 ? "parlorix_guide" : "parlorix_session_create",
                    R"({"purpose":"doomed"})") +
               "\n";
    writeAll(child.input(), batch);
    lines.next(15s);
    started += 1;
  }
};

std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool becomesLive(const std::string& socket) {
  for (int i = 0; i < 500; ++i) {
    if (parlorix::LineSocketClient::isLive(socket)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Its exit status once it ended within the time after the SIGTERM; else
// nothing, with how it ended in `how` (killed when it was still running).
std::optional<int> exitStatus(ChildProcess& child, std::chrono::milliseconds limit,
                              std::string& how) {
  const auto status = child.waitStatus(limit);
  if (!status) {
    how = "still running after the SIGTERM";
    child.signal(SIGKILL);
    return std::nullopt;
  }
  if (WIFEXITED(*status)) return WEXITSTATUS(*status);
  how = std::string("killed by signal ") + ::strsignal(WTERMSIG(*status));
  return std::nullopt;
}

// One run; an empty string when it passed, else what went wrong.
std::string runOnce(const Settings& settings, const std::string& application,
                    const std::string& bridge, unsigned seed) {
  char pattern[] = "/tmp/parlorix-stress-XXXXXX";
  if (!::mkdtemp(pattern)) return "mkdtemp failed";
  std::filesystem::path folder = pattern;
  struct Cleanup {
    std::filesystem::path folder;
    ~Cleanup() {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  } cleanup{folder};
  const std::string home = (folder / "home").string();

  const auto app = start(application, home, false, folder / "app.err");
  if (!becomesLive(home + "/engine.sock"))
    return "the application did not listen: " + contents(folder / "app.err");

  // A client that sends one request and closes its input at once, as
  // `printf '%s\n' "$request" | parlorix` does, still gets its answer.
  {
    const auto once = start(bridge, home, true, folder / "once.err");
    writeAll(once->input(), call(7, "parlorix_guide", "{}") + "\n");
    once->closeInput();
    LineReader lines(once->output());
    auto answer = lines.next(15s);
    auto value = answer ? parse(*answer) : std::nullopt;
    const JSON* id = value ? (*value)["id"] : nullptr;
    const bool answered = id && *id == JSON(7.0) && (*value)["result"];
    const bool ended = answered && !lines.next(15s);
    if (!answered || !ended)
      return answered ? "the connection stayed open after its answer"
                      : "a request followed by the end of input got " +
                            (answer ? *answer : std::string("no answer"));
  }

  Run run{settings, bridge, home, folder};
  std::vector<std::unique_ptr<ChildProcess>> children;
  std::vector<Outcome> outcomes(static_cast<std::size_t>(settings.clients));
  std::vector<std::thread> threads;
  std::atomic<int> doomedStarted = 0;
  // As many again queue all their calls and are still connected at the
  // SIGTERM.
  const int queuing = std::min(settings.killed, (settings.clients - settings.killed) / 2);
  const int queuers = settings.killed + queuing;
  for (int i = 0; i < settings.clients; ++i) {
    children.push_back(start(bridge, home, true, folder / ("bridge" + std::to_string(i) + ".err")));
    ChildProcess& child = *children.back();
    if (i < queuers) {
      threads.emplace_back([&run, &child, &doomedStarted] { run.doomed(child, doomedStarted); });
    } else {
      threads.emplace_back([&run, &child, &outcomes, i, seed] {
        run.live(child, outcomes[static_cast<std::size_t>(i)], seed * 1000 + i);
      });
    }
  }

  // The doomed clients die while their queued calls wait or run; the SIGTERM
  // comes once the live clients are half-way through their calls.
  std::mt19937 random(seed);
  auto until = Clock::now() + 20s;
  while (doomedStarted < queuers && Clock::now() < until)
    std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(std::chrono::milliseconds(random() % 20));
  for (int i = 0; i < settings.killed; ++i)
    children[static_cast<std::size_t>(i)]->signal(SIGKILL);
  const int live = settings.clients - queuers;
  const int halfway = live * (settings.calls + 2) / 2;
  while (run.answeredBeforeTerm < halfway && Clock::now() < until)
    std::this_thread::sleep_for(1ms);
  run.terminating = true;
  app->signal(SIGTERM);

  std::string how;
  std::optional<int> status = exitStatus(*app, 30s, how);
  for (auto& child : children)
    child->closeInput();
  for (auto& thread : threads)
    thread.join();
  // Killed and reaped, their output closed.
  children.clear();

  const std::string errors = contents(folder / "app.err");
  if (!status) return "the application was " + how + "\n" + errors;
  if (*status != 0) return "the application exited " + std::to_string(*status) + "\n" + errors;
  if (errors.find("terminate called") != std::string::npos) return errors;
  for (int i = queuers; i < settings.clients; ++i) {
    const Outcome& outcome = outcomes[static_cast<std::size_t>(i)];
    if (!outcome.fault.empty()) return "client " + std::to_string(i) + ": " + outcome.fault;
  }
  if (run.answeredBeforeTerm < halfway)
    return "only " + std::to_string(run.answeredBeforeTerm.load()) + " of " +
           std::to_string(halfway) + " answers came before the SIGTERM";
  return {};
}

int number(const char* text) {
  return std::atoi(text);
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag == "--full") {
      settings = Settings{50, 200, 10, 20, settings.seed};
    } else if (i + 1 < argc && flag == "--clients") {
      settings.clients = number(argv[++i]);
    } else if (i + 1 < argc && flag == "--calls") {
      settings.calls = number(argv[++i]);
    } else if (i + 1 < argc && flag == "--killed") {
      settings.killed = number(argv[++i]);
    } else if (i + 1 < argc && flag == "--runs") {
      settings.runs = number(argv[++i]);
    } else if (i + 1 < argc && flag == "--seed") {
      settings.seed = static_cast<unsigned>(number(argv[++i]));
    } else {
      std::cerr << "unknown argument " << flag << "\n";
      return 2;
    }
  }
  if (settings.killed > settings.clients) settings.killed = settings.clients;

  int failed = 0;
  for (int r = 0; r < settings.runs; ++r) {
    auto began = Clock::now();
    std::string fault = runOnce(settings, PARLORIX_APPLICATION, PARLORIX_BRIDGE,
                                settings.seed + static_cast<unsigned>(r));
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
    std::cout << "run " << r + 1 << "/" << settings.runs << " (" << settings.clients
              << " clients x " << settings.calls << " calls, " << settings.killed
              << " killed): " << (fault.empty() ? "exit 0" : "FAILED") << " in " << took.count()
              << " ms\n";
    if (!fault.empty()) {
      std::cout << fault << "\n";
      failed += 1;
    }
    std::cout.flush();
  }
  std::cout << (failed ? std::to_string(failed) + " run(s) failed" : "all runs passed") << "\n";
  return failed ? 1 : 0;
}
