#include "handlers/configuration_writing.h"

#include <algorithm>
#include <vector>

#include "driver/database_builder.h"
#include "database/drive_selection.h"
#include "driver/mp133/wire/mp133_settings_block.h"
#include "handlers/configuration_sector.h"
#include "handlers/drive_rescan_script.h"
#include "handlers/operation_rules.h"

namespace orvik {
namespace {

// Clients learn of the change at the next poll cycle, which comes at once.
void ReloadAfterWrite(HandlerContext& ctx) {
  ctx.flags.configChanged.store(true);
  ctx.flags.pollNow.store(true);
  RunDriveRescanScript(ctx.env);
  DatabaseBuilder(ctx.database, ctx.facade, ctx.flags).RecreateDatabase();
}

// Bits 0 to 3 of settings byte 4 belong to the configuration being
// replaced.
int ClearConfigurationSettingBits(DriverFacade& facade) {
  ControllerSettings block{};
  if (!facade.ReadControllerSettings(&block).ok()) return -1;
  block[mp133::kSettingsConfigByte] &= uint8_t(~mp133::kSettingsConfigBits);
  return facade.WriteControllerSettings(block).code();
}

// A logical drive without a first span gives false, and so does a span that lists a second logical
// drive.
bool OnlyLogicalDriveOfFirstSpan(const LogicalDriveRecord& ld) {
  const SpanLink* first = ld.spans.head();
  if (!first || !first->span) return false;
  const LogicalDriveLink* on = first->span->logicalDrives.head();
  return on && on->logicalDrive == &ld && !on->next;
}

// Walks every span, not just the first, and returns position codes, which is what the sector's
// drive table is indexed by; client codes would release the wrong records.
std::vector<uint8_t> SpanPositions(const LogicalDriveRecord& ld) {
  std::vector<uint8_t> positions;
  for (const SpanLink* s = ld.spans.head(); s; s = s->next) {
    if (!s->span) continue;
    for (const DriveLink* d = s->span->drives.head(); d; d = d->next)
      if (d->drive) positions.push_back(DrivePositionCode(*d->drive));
  }
  return positions;
}

}  // namespace

int WriteConfiguration(HandlerContext& ctx, const ConfigurationImage& image, bool add) {
  ConfigSector original{};
  if (!ctx.facade.ReadConfigSector(&original).ok()) return -1;
  const SectorPlan plan = PlanConfigurationSector(ctx.database, original, image, add);
  if (plan.result != 0) return plan.result;

  const uint8_t entriesBefore = mp133::DecodeIrcdSector(original)->entryCount;
  if (entriesBefore != 0 && ClearConfigurationSettingBits(ctx.facade) != 0) return -1;
  if (!ctx.facade.WriteConfigSector(plan.sector).ok()) return -1;

  const uint32_t from = add ? entriesBefore : 0;
  const std::string description = ConfigurationDescription(plan.image, from, plan.entryCount);
  ConfigurationChange change = ConfigurationChange::kAdded;
  if (!add && plan.entryCount == 0) {
    change = ConfigurationChange::kCleared;
    ctx.log.LogMessage(kConfigurationModule, __LINE__, SEVERITY_INFO, "Configuration cleared.");
  } else if (!add) {
    change = ConfigurationChange::kWritten;
    ctx.log.LogMessage(kConfigurationModule, __LINE__, SEVERITY_INFO, "New configuration. %s",
                       description.c_str());
  } else {
    ctx.log.LogMessage(kConfigurationModule, __LINE__, SEVERITY_INFO, "Add configuration. %s",
                       description.c_str());
  }
  ctx.events.PostEvent(MakeConfigurationEvent(change, std::max<uint32_t>(from, plan.entryCount)));
  ReloadAfterWrite(ctx);
  return 0;
}

int DeleteLogicalDrive(HandlerContext& ctx, uint32_t number) {
  LogicalDriveRecord* ld = ctx.database.FindLogicalDrive(number);
  if (!ld || number >= mp133::kIrcdMaxEntries) return -1;
  if (FirstSpanOperationRunning(ctx.database, *ld) || !CanDeleteLogicalDrive(ctx.database, *ld))
    return -1;
  const bool release = ld->kind == kKindRaid10 || OnlyLogicalDriveOfFirstSpan(*ld);
  const std::vector<uint8_t> released = release ? SpanPositions(*ld) : std::vector<uint8_t>{};
  const uint32_t stateBefore = ld->state;

  ConfigSector sector{};
  if (!ctx.facade.ReadConfigSector(&sector).ok()) return -1;
  if (!ctx.facade.WriteConfigSector(SectorWithoutLogicalDrive(sector, number, released)).ok())
    return -1;

  ctx.log.LogMessage(kConfigurationModule, __LINE__, SEVERITY_WARNING,
                     "Logical Drive#%d is deleted", int(number));
  ctx.events.PostEvent(MakeLogicalDriveDeletedEvent(number, stateBefore));
  ReloadAfterWrite(ctx);
  return 0;
}

}  // namespace orvik
