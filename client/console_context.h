// What a console subcommand works with: the options, the output streams,
// a session to the daemon opened on first use, the wait between two looks
// at the daemon (which an interrupt ends) and the terminal that confirms
// destructive commands.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "client/console_options.h"
#include "client/console_session.h"
#include "client/request_channel.h"
#include "client/status_view.h"
#include "common/clock.h"
#include "platform/system_clock.h"

namespace orvik {

// Exit statuses of orvikctl (documented in the README and the man page).
inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 1;      // the daemon refused or could not do it
inline constexpr int kExitUsage = 2;        // bad command line
inline constexpr int kExitUnreachable = 3;  // no daemon, or it stopped answering

// Opens a channel to the daemon; none with `error` filled when it cannot.
using ChannelFactory = std::function<std::unique_ptr<RequestChannel>(
    const Endpoint& endpoint, Timeout timeout, OpenError& error)>;

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Waits `duration`; false when interrupted (the command should end).
  virtual bool Sleep(std::chrono::milliseconds duration) = 0;
};

// Where a destructive command asks before it goes ahead.
class Terminal {
 public:
  virtual ~Terminal() = default;
  // A person can answer: standard input and standard error are terminals.
  virtual bool Interactive() = 0;
  // One line of the answer; none at the end of input.
  virtual std::optional<std::string> ReadLine() = 0;
  // Standard output is a terminal: progress is redrawn in place there.
  virtual bool ShowsOutput() { return false; }
  // Rows and columns of that terminal; 24 by 80 when it does not say.
  virtual std::pair<int, int> Size() { return {24, 80}; }
  enum class Wake { kTimeout, kKey, kInterrupted };
  // Waits at most `duration` for one key on standard input, read as typed
  // (no echo, no line editing); SIGINT, SIGTERM and SIGHUP end the wait
  // with kInterrupted.
  virtual Wake WaitForKey(std::chrono::milliseconds duration, char& key) {
    (void)duration;
    (void)key;
    return Wake::kInterrupted;
  }
};

class CommandContext {
 public:
  CommandContext(const ConsoleOptions& options, std::ostream& out, std::ostream& err,
                 const ChannelFactory& connect, Sleeper& sleeper, Terminal& terminal,
                 const TimeSource& clock = SystemClock())
      : options(options),
        out(out),
        err(err),
        sleeper(sleeper),
        terminal(terminal),
        clock(clock),
        connect_(connect) {}

  // The session, opened on first use; null after printing why it could
  // not be opened (the command then ends with kExitUnreachable).
  ConsoleSession* Session();
  // Drops the session and opens a new one without printing; null with
  // `error` filled when that fails (the daemon may come back later).
  ConsoleSession* Reconnect(OpenError& error);
  // How the session could not be opened (kOk when it was).
  const OpenError& openError() const { return openError_; }
  // Prints why the session's requests stopped getting answers; returns
  // kExitUnreachable.
  int LostDaemon();
  // "orvikctl: " + text on the error stream; returns `status`. With
  // --json the text also becomes the run's error document (at once for a
  // streaming command, else at the end unless a document was printed).
  int Fail(int status, const std::string& text);

  // With --json: one document (the common members, then `body`) on its
  // own line of standard output.
  void PrintDocument(const Json& body, int exitStatus, int indent = 2);
  // With --json, for a streaming command: `j` as one line.
  void PrintLine(const Json& j);
  // Ends the run with --json: when nothing was printed, the error
  // document {"ok", "message", "exitStatus"}, so standard output always
  // holds a document. Returns `status`.
  int Finish(int status);
  // A command that prints one document per line as it goes: its errors
  // are documents of their own, printed when they happen.
  bool streaming = false;

  const ConsoleOptions& options;
  std::ostream& out;
  std::ostream& err;
  Sleeper& sleeper;
  Terminal& terminal;
  // The times the console shows and the deadlines of its waits.
  const TimeSource& clock;

 private:
  const ChannelFactory& connect_;
  std::unique_ptr<RequestChannel> channel_;
  std::unique_ptr<ConsoleSession> session_;
  OpenError openError_;
  bool failed_ = false;
  bool printedDocument_ = false;
  std::string lastError_;
};

}  // namespace orvik
