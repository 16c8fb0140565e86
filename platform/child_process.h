// Starting a program without a shell, with its own environment and a short
// text on its standard input, and following it without blocking: the alert
// runner keeps several children at once and must never wait on one of them.
// The programs the system services run go through the same start.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace orvik {

struct ChildLaunch {
  std::string program;            // absolute path, run as is, unless searchPath
  std::vector<std::string> args;  // after argv[0], which is the program
  std::vector<std::string> env;   // "NAME=value", the child's whole environment
  std::string input;              // standard input; the child sees EOF after it
  bool searchPath = false;        // a program without a slash is looked up in PATH
};

struct StartedChild {
  pid_t pid = -1;
  int error = 0;  // errno when it could not start (ENOENT, EACCES, ...)
  bool ok() const { return pid > 0; }
};

// Standard output and error go to /dev/null. The input is written at once
// (what the pipe does not take is cut: alert texts are a few hundred
// bytes), so the caller never waits for the child to read.
StartedChild SpawnChild(const ChildLaunch& launch);

struct ChildExit {
  bool done = false;
  bool exited = false;  // with exitCode; otherwise killed by signalNumber
  int exitCode = 0;
  int signalNumber = 0;
};

// waitpid without waiting: done once the child has ended and is reaped.
ChildExit TryReapChild(pid_t pid);

}  // namespace orvik
