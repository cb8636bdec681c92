// How much the web page's way in costs a typed key: two callers of one
// `torvanix SERVE --web` at the instructions' "Press ENTER" line, one by
// telnet and one by the WebSocket, key for key in turn in the same run (a
// letter and a backspace by turns, TORVANIX_ECHO_KEYS each, 1000 by
// default). The time is from sending the key to the first byte of its echo;
// the WebSocket's key goes through the web front's thread and its socket
// pair both ways. The figures are the two medians and 99th percentiles and
// their ratios, printed with the machine's load average.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/echo_figures.h"
#include "tests/e2e/pty_terminal.h"
#include "tests/e2e/web_client.h"

namespace torvanix::test {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int EchoTimeoutMs = 2000;
const char* const PageNames[] = {"index.html", "torvanix.js", "torvanix.css", "xterm.js",
                                 "xterm.css"};

int KeyCount() {
  const char* keys = std::getenv("TORVANIX_ECHO_KEYS");
  return keys != nullptr ? std::max(2, std::atoi(keys)) : 1000;
}

// A caller's connection: telnet bytes as they come, or the WebSocket's
// payloads with the frames taken off.
struct Line {
  int Fd = -1;
  bool Web = false;
  std::string Raw, Seen;
  bool Upgraded = false;
  // Takes what came within the time; false once the server closed.
  bool Pump(int milliseconds) {
    pollfd p{Fd, POLLIN, 0};
    if (poll(&p, 1, milliseconds) <= 0) return true;
    char buffer[8192];
    const ssize_t n = read(Fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    (Web ? Raw : Seen).append(buffer, static_cast<size_t>(n));
    if (Web && !Upgraded && Raw.find("\r\n\r\n") != std::string::npos) {
      Raw.erase(0, Raw.find("\r\n\r\n") + 4);
      Upgraded = true;
    }
    uint8_t opcode = 0;
    for (std::string payload; Upgraded && TakeServerFrame(Raw, opcode, payload);) Seen += payload;
    return true;
  }
  bool WaitFor(const std::string& text) {
    const auto end = SteadyClock::now() + std::chrono::seconds(20);
    while (Seen.find(text) == std::string::npos) {
      if (SteadyClock::now() > end || !Pump(50)) return false;
    }
    return true;
  }
  bool Type(const std::string& keys) {
    const std::string bytes = Web ? ClientFrame(Binary, keys) : keys;
    return write(Fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  // Reads until the line has been quiet a moment, so that one key's echo
  // is not taken for the next one's.
  void Drain() {
    char buffer[4096];
    pollfd p{Fd, POLLIN, 0};
    while (poll(&p, 1, 5) > 0 && read(Fd, buffer, sizeof buffer) > 0) {
    }
  }
  // Microseconds from the key to the first byte back; negative when none
  // came.
  double Echo(char key) {
    Drain();
    const std::string bytes = Web ? ClientFrame(Binary, std::string(1, key)) : std::string(1, key);
    const auto start = SteadyClock::now();
    if (write(Fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return -1;
    pollfd p{Fd, POLLIN, 0};
    if (poll(&p, 1, EchoTimeoutMs) <= 0) return -1;
    return std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count();
  }
};

int PortAfter(const std::string& screen, const std::string& label) {
  const size_t at = screen.find(label);
  return at == std::string::npos ? -1 : std::atoi(screen.c_str() + at + label.size());
}

// The server in a door directory of its own, with a page of stand-in
// files; the telnet and web ports it answers on.
bool StartServer(PtyTerminal& server, const std::string& page, int& telnet, int& web,
                 std::string& error) {
  std::filesystem::create_directories(page);
  for (const char* name : PageNames) std::ofstream(page + "/" + name) << name << "\n";
  PtyOptions options;
  options.Binary = "/bin/sh";
  options.Arguments = {"-c", "printf 'CHARSET = UTF-8\\r\\nSERVEWEBPAGE = " + page +
                                 "\\r\\n' >> TORVANIX.cfg && exec " + TORVANIX_BINARY +
                                 " SERVE 0 --web 0"};
  options.FilesToCopy = {std::string(TORVANIX_DATA_DIR) + "/TORVANIX.cfg",
                         std::string(TORVANIX_DATA_DIR) + "/TORVANIX.INS"};
  if (!PtyStart(server, options, error)) return false;
  const std::string webLine = "answers web calls on 127.0.0.1:";
  if (!PtyWaitForText(server, webLine)) {
    error = "the server did not listen:\n" + PtyScreenDump(server);
    return false;
  }
  telnet = PortAfter(PtyScreenDump(server), "answers telnet calls on 127.0.0.1:");
  web = PortAfter(PtyScreenDump(server), webLine);
  return telnet > 0 && web > 0;
}

// A caller at the instructions' "Press ENTER" line, by the way given.
bool AtLinePrompt(Line& line, int port, bool web, const std::string& name) {
  line.Web = web;
  line.Fd = ConnectTo(port);
  if (line.Fd < 0) return false;
  if (web) {
    const std::string upgrade = Upgrade(port, "/call", "");
    if (write(line.Fd, upgrade.data(), upgrade.size()) < 0) return false;
  }
  return line.WaitFor("Your name: ") && line.Type(name + "\r") && line.WaitFor("Present") &&
         line.Type(" ") && line.WaitFor("Choice -=> ") && line.Type("I") &&
         line.WaitFor(" to end.");
}

void Report(const Percentiles& telnet, const Percentiles& web, size_t keys) {
  const std::string load = LoadAverage();
  std::printf(
      "web: key to echo over %zu keys: WebSocket median %.0f us, p99 %.0f us; telnet median "
      "%.0f us, p99 %.0f us; ratio median %.2f, p99 %.2f; load %s\n",
      keys, web.Median, web.P99, telnet.Median, telnet.P99, web.Median / telnet.Median,
      web.P99 / telnet.P99, load.c_str());
  const struct {
    const char* Name;
    double Value;
  } figures[] = {{"web_echo_websocket_median_us", web.Median},
                 {"web_echo_websocket_p99_us", web.P99},
                 {"web_echo_telnet_median_us", telnet.Median},
                 {"web_echo_telnet_p99_us", telnet.P99},
                 {"web_echo_median_ratio", web.Median / telnet.Median},
                 {"web_echo_p99_ratio", web.P99 / telnet.P99}};
  for (const auto& figure : figures)
    std::printf("FIGURE %s %.2f reference %s\n", figure.Name, figure.Value, load.c_str());
}

void WebKeyToEcho(benchmark::State& state) {
  PtyTerminal server;
  const std::string page = std::filesystem::temp_directory_path().string() +
                           "/torvanix-web-bench-" + std::to_string(getpid());
  std::string error;
  int telnetPort = 0, webPort = 0;
  Line telnet, web;
  if (!StartServer(server, page, telnetPort, webPort, error) ||
      !AtLinePrompt(telnet, telnetPort, false, "Tel Caller") ||
      !AtLinePrompt(web, webPort, true, "Web Caller")) {
    state.SkipWithError((error.empty() ? "a caller never reached the line prompt" : error).c_str());
    std::filesystem::remove_all(page);
    return;
  }
  std::vector<double> telnetTimes, webTimes;
  for (auto _ : state) {
    for (int i = 0; i < KeyCount(); ++i) {
      const char key = i % 2 == 0 ? 'a' : '\b';
      const double t = telnet.Echo(key), w = web.Echo(key);
      if (t < 0 || w < 0) {
        state.SkipWithError("a key was not echoed");
        break;
      }
      telnetTimes.push_back(t);
      webTimes.push_back(w);
    }
  }
  if (!telnetTimes.empty())
    Report(PercentilesOf(telnetTimes), PercentilesOf(webTimes), telnetTimes.size());
  close(telnet.Fd);
  close(web.Fd);
  kill(server.Pid, SIGTERM);
  PtyWaitForExit(server);
  PtyStop(server);
  std::filesystem::remove_all(page);
}

BENCHMARK(WebKeyToEcho)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace torvanix::test

BENCHMARK_MAIN();
