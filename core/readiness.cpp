#include "core/readiness.h"

#include <systemd/sd-daemon.h>

namespace orvik {

// The environment is left as it is: other threads may read it, and hook
// programs' notifications are ignored by NotifyAccess=main anyway.
void NotifyReady() { sd_notify(0, "READY=1"); }

}  // namespace orvik
