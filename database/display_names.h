// The names every drive and logical-drive message uses:
// PhysicalDriveDisplayName and LogicalDriveDisplayName. They live with the
// drive addresses in drive_selection.h; this header names them for code
// that needs only the names.
#pragma once

#include "database/drive_selection.h"
