#pragma once

namespace orvik {

// Detaches from the terminal: fork (the parent exits 0), setsid, close every
// descriptor from 2 up but `keep` (above 2; -1: none), reopen 2 on
// /dev/null, umask 022, chdir "/".
// Returns false in the child when a step failed (the caller exits 255).
bool Daemonize(int keep = -1);

}  // namespace orvik
