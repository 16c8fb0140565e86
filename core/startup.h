#pragma once

namespace orvik {

// The program's main function: root check, one-shot commands, the
// already-running check, daemonizing and the daemon's whole run. Returns
// the process exit status.
int OrvikdMain(int argc, char** argv);

}  // namespace orvik
