/*
 * Turns the command line into one of three actions: print help or version text, serve a simulated
 * world until a stop signal, or send one control command to a running simulator. Parsing only
 * fills a SimCommandLine or returns an error, and SimProgramMain then acts on it. The serving and
 * control sides run as separate processes that meet only at the socket. The exit code is 0 on
 * success and 1 on failure.
 */
#include "sim/sim_program.h"

#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "log/message_log.h"
#include "platform/sim_link_codec.h"
#include "sim/control_commands.h"
#include "sim/simulator.h"

namespace orvik::sim {
namespace {

constexpr const char* kUsage =
    "usage: orvik-sim serve --root DIR --scenario FILE [--socket PATH]\n"
    "       orvik-sim ctl --socket PATH COMMAND [ARGS]\n";

// Blocks for the life of the simulator. Loading and starting each report their own error and give
// exit code 1 before anything is announced.
int Serve(const ServeArgs& a) {
  // Block the stop signals before any thread exists, so all threads inherit
  // the mask and only sigwait below takes them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // A client that hangs up early then makes a write fail with EPIPE instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);

  auto sim = Simulator::FromFile(a.scenario);
  if (!sim.ok()) {
    std::fprintf(stderr, "orvik-sim: %s\n", sim.message().c_str());
    return 1;
  }
  Status s = sim.value()->Start(a.root, a.socket);
  if (!s.ok()) {
    std::fprintf(stderr, "orvik-sim: %s\n", s.message().c_str());
    return 1;
  }
  std::printf("orvik-sim: serving on %s\n", sim.value()->socketPath().c_str());
  // Stdout is fully buffered when it is a pipe, so without the flush a parent waiting for this
  // line would not see it.
  std::fflush(stdout);
  int signo = 0;
  while (sigwait(&stop, &signo) != 0) {
  }
  sim.value()->Stop();
  return 0;
}

}  // namespace

// Help and version requests count as success: the text goes into `printed` and the mode keeps its
// default. Error messages end with the usage text and its newline, so the caller prints them
// without adding one.
Result<SimCommandLine> ParseSimCommandLine(const std::vector<std::string>& args) {
  SimCommandLine out;
  CLI::App app("orvik-sim: the simulated Quorbyte RAID controller", "orvik-sim");
  app.set_version_flag("-V,--version", "orvik-sim " + std::to_string(kProgramMajor) + "." +
                                           std::to_string(kProgramMinor) + "-" +
                                           std::to_string(kProgramBuild));
  app.require_subcommand(1);
  CLI::App* serve = app.add_subcommand(
      "serve",
      "write the simulated world below DIR, then serve driver requests until SIGINT "
      "or SIGTERM");
  serve->add_option("-r,--root", out.serve.root, "the directory standing in for /")
      ->required()
      ->type_name("DIR");
  serve->add_option("-s,--scenario", out.serve.scenario, "the scenario (JSON)")
      ->required()
      ->type_name("FILE");
  serve
      ->add_option("-S,--socket", out.serve.socket,
                   "where to serve (default DIR/run/orvik-sim.sock)")
      ->type_name("PATH");
  CLI::App* ctl = app.add_subcommand("ctl", "send one control command to a running simulator");
  ctl->add_option("-S,--socket", out.ctl.socket, "the simulator's socket")
      ->required()
      ->type_name("PATH");
  // Everything from the command's name on is the command's own.
  ctl->prefix_command();
  ctl->footer("COMMAND [ARGS] is one of:\n" + ControlUsage());
  // CLI11's vector overload of parse takes the arguments last first, so "ctl --socket P status"
  // goes in as "status", "P", "--socket", "ctl".
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    // CallForHelp and CallForVersion derive from ParseError, so their handlers must come before
    // the general one.
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    out.printed = app.help();
    return out;
  } catch (const CLI::CallForVersion& e) {
    out.printed = std::string(e.what()) + "\n";
    return out;
  } catch (const CLI::ParseError& e) {
    const std::vector<std::string> extras = app.remaining();
    // With no subcommand recognised, a leftover word is taken as a mistyped mode and named in the
    // message, which tells more than the parser's complaint about a required subcommand.
    if (app.get_subcommands().empty() && !extras.empty())
      return Status::Error("unknown mode \"" + extras.front() + "\"\n" + kUsage);
    return Status::Error(std::string(e.what()) + "\n" + kUsage);
  }
  if (serve->parsed()) {
    out.mode = SimCommandLine::Mode::kServe;
    return out;
  }
  out.mode = SimCommandLine::Mode::kCtl;
  // Holds the command's name and its arguments in their original order, as prefix_command left
  // them unparsed.
  out.ctl.command = ctl->remaining();
  if (out.ctl.command.empty())
    return Status::Error("ctl needs a command; commands:\n" + ControlUsage() + kUsage);
  return out;
}

// Makes one connection for one request and one reply. The bool tells success; the string is the
// simulator's text or, when the exchange itself failed, a local message.
std::pair<bool, std::string> SendControl(const std::string& socketPath,
                                         const std::vector<std::string>& command) {
  int fd = simlink::ConnectUnix(socketPath);
  if (fd < 0) return {false, "cannot connect to " + socketPath + ": " + std::strerror(errno)};
  simlink::Request r;
  r.op = simlink::Op::kControl;
  r.args = command;
  Bytes body;
  // The && skips the read when the write failed. Either failure, or a reply that does not decode,
  // leaves `reply` empty and ends in the same "no answer" message.
  bool ok = simlink::WriteFrame(fd, simlink::EncodeRequest(r)) && simlink::ReadFrame(fd, body);
  ::close(fd);
  std::optional<simlink::Reply> reply;
  if (ok) reply = simlink::DecodeReply(body);
  if (!reply) return {false, "no answer from the simulator at " + socketPath};
  return {reply->result == 0, reply->text};
}

int SimProgramMain(int argc, char** argv) {
  auto parsed = ParseSimCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.ok()) {
    std::fprintf(stderr, "orvik-sim: %s", parsed.message().c_str());
    return 1;
  }
  const SimCommandLine& line = parsed.value();
  if (line.mode == SimCommandLine::Mode::kPrint) {
    std::fputs(line.printed.c_str(), stdout);
    return 0;
  }
  if (line.mode == SimCommandLine::Mode::kServe) return Serve(line.serve);
  // Control output goes to stdout exactly as received, while a failure goes to stderr with a
  // prefix and newline, so scripts can read the two apart.
  auto [ok, text] = SendControl(line.ctl.socket, line.ctl.command);
  if (!ok) {
    std::fprintf(stderr, "orvik-sim: %s\n", text.c_str());
    return 1;
  }
  std::fputs(text.c_str(), stdout);
  return 0;
}

}  // namespace orvik::sim
