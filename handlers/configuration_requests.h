// The configuration-editing requests of handler group 1: reading the
// configuration image (160), proposals (161, 169), writing a configuration
// (162) and deleting a logical drive (163). Controller 0 only; all answer
// "Supported in IRCD 3 or higher" below IRCD 3 (162 after its length check).
//
// Runs on the main thread with the database lock held by the caller.
#pragma once

#include <vector>

#include "handlers/request_table.h"

namespace orvik {

std::vector<RequestRow> ConfigurationRequestRows();

}  // namespace orvik
