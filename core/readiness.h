// Telling a supervising systemd that the daemon serves (Type=notify units).
#pragma once

namespace orvik {

// READY=1 to $NOTIFY_SOCKET; does nothing when systemd did not start us.
void NotifyReady();

}  // namespace orvik
