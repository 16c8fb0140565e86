// The configuration image of GET_CONFIGURATION, built from the database as
// last built or recreated: one entry per logical drive in list order (at
// most 8), then controller 0's hot spares. Controller 0's codes, as clients see them.
#pragma once

#include "database/config_database.h"
#include "handlers/configuration_image.h"

namespace orvik {

// A logical drive without a span starts at 0 and has no codes or span
// numbers; spans after the second and drives after the fourth are left out.
ConfigurationImage BuildConfigurationImage(const ConfigDatabase& db);

}  // namespace orvik
