// The records of the configuration database and the link nodes between
// them. Records are plain data, zero when created; the driver backends fill
// them and the handlers and the poll cycle read them. References between
// records are plain pointers whose lifetime ConfigDatabase guarantees: a
// remove or a clear leaves no pointer to a freed record behind.
//
// Fields that the driver's data defines but the daemon only stores carry
// descriptive names; what each backend puts there is the backend's business,
// and a backend without a use for a field leaves it zero.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "database/record_list.h"

namespace orvik {

struct ControllerRecord;
struct LogicalDriveRecord;
struct PhysicalDriveRecord;
struct SpanRecord;

// Logical-drive kinds.
inline constexpr uint32_t kKindNone = 0;
inline constexpr uint32_t kKindRaid0 = 1;
inline constexpr uint32_t kKindRaid1 = 2;
inline constexpr uint32_t kKindRaid10 = 3;
inline constexpr uint32_t kKindSpan = 4;
inline constexpr uint32_t kKindStripeSpan = 5;
inline constexpr uint32_t SPARE_POOL_KIND = 8;
inline constexpr uint32_t kSparePoolNumber = 999;

// Logical-drive states.
inline constexpr uint32_t kLogicalDriveOptimal = 0;
inline constexpr uint32_t kLogicalDriveCritical = 1;
inline constexpr uint32_t kLogicalDriveDegraded = 2;
inline constexpr uint32_t kLogicalDriveOffline = 3;
inline constexpr uint32_t kLogicalDriveOffline15 = 15;

// Physical-drive states.
inline constexpr uint32_t kDriveOnline = 0;
inline constexpr uint32_t kDriveCritical = 1;
inline constexpr uint32_t kDriveFailed = 2;
inline constexpr uint32_t kDriveHotSpare = 13;
inline constexpr uint32_t kDriveRebuilding = 14;
inline constexpr uint32_t kDriveOffline = 15;
inline constexpr uint32_t kDriveReady = 255;

// Controller bus types.
inline constexpr uint32_t kBusParallelAta = 0;
inline constexpr uint32_t kBusSerialAta = 1;

// A reference to a physical drive: a logical drive's members, a controller's
// drives, a span's drives.
struct DriveLink {
  PhysicalDriveRecord* drive = nullptr;
  DriveLink* next = nullptr;
};

// The same kind of link to a logical drive: the logical drives on a span.
struct LogicalDriveLink {
  LogicalDriveRecord* logicalDrive = nullptr;
  LogicalDriveLink* next = nullptr;
};

// A span a logical drive lies on, with where the logical drive starts on it.
struct SpanLink {
  SpanRecord* span = nullptr;
  uint32_t start = 0;
  SpanLink* next = nullptr;
};

struct ChannelRecord {
  uint32_t number = 0;
  uint32_t value1 = 0;  // the channel's pair of values in the adapter record
  uint32_t value2 = 0;
  uint32_t eventLogStatus = 0;
  uint32_t value3 = 0;  // the further ("third") channel value
  ChannelRecord* next = nullptr;
};

struct ControllerRecord {
  uint32_t number = 0;  // adapter order of the driver; key of FindController
  uint32_t adapterValue1 = 0;
  uint16_t adapterValue2 = 0;
  uint16_t adapterValue3 = 0;
  uint16_t pciDeviceId = 0;
  uint32_t pciBusNumber = 0;      // adapter value 4
  uint8_t pciDeviceNumber = 0;    // adapter value 5; the controller type of the first adapter
  uint8_t pciFunctionNumber = 0;  // adapter value 6
  uint16_t pciSubsystemId = 0;
  uint16_t pciSubsystemVendorId = 0;
  uint16_t adapterValue7 = 0;
  uint16_t adapterValue8 = 0;
  uint32_t adapterValue9 = 0;
  Bytes controllerData;  // further data kept by the backends
  uint32_t eventLogStatus = 0;
  uint32_t busType = kBusParallelAta;  // also selects the physical-drive sort key
  RecordList<ChannelRecord> channels;
  RecordList<DriveLink> drives;
  ControllerRecord* next = nullptr;
};

struct LogicalDriveRecord {
  uint32_t number = 0;  // shown to users; kSparePoolNumber for the spare pool
  int32_t driverId = 0;
  uint32_t kind = kKindNone;
  uint32_t state = 0;
  uint32_t size = 0;        // KiB
  uint32_t stripeSize = 0;  // KiB
  // The two driver values: the drives-per-span figure (first value) and the
  // controller the logical drive was read from (second value).
  uint32_t drivesPerSpan = 0;
  ControllerRecord* controller = nullptr;
  RecordList<DriveLink> members;
  RecordList<SpanLink> spans;
  std::array<char, 32> devicePath{};  // NUL-terminated; empty when unknown
  uint32_t rebuildRunning = 0;
  uint32_t operationOrigin = 0;
  uint32_t checkRunning = 0;
  std::array<uint8_t, 32> sourceDrives{};
  std::array<uint8_t, 32> targetDrives{};
  uint32_t operationErrors = 0;
  uint32_t blocksDone = 0;  // backend word: blocks done of the running step
  uint32_t progress = 0;    // read and written only under the progress lock
  uint32_t backendWord2 = 0;
  time_t operationStart = 0;
  uint32_t progressAtStart = 0;
  time_t lastProgressTime = 0;
  uint32_t startedHere = 0;
  int32_t secondsRemaining = 0;
  uint32_t backendWord3 = 0;
  std::array<uint32_t, 3> lastResult{};
  uint32_t initFast = 0;
  uint32_t initRunning = 0;
  LogicalDriveRecord* next = nullptr;

  std::string_view DevicePath() const {
    return std::string_view(devicePath.data(), strnlen(devicePath.data(), devicePath.size()));
  }
  // Cut to 31 characters so the NUL always fits.
  void SetDevicePath(std::string_view path) {
    devicePath.fill(0);
    std::memcpy(devicePath.data(), path.data(), std::min(path.size(), devicePath.size() - 1));
  }
};

struct SpanRecord {
  uint32_t number = 0;
  uint32_t value = 0;                          // kept by the MP133 backend
  RecordList<DriveLink> drives;                // in position order
  RecordList<LogicalDriveLink> logicalDrives;  // the logical drives on this span
  SpanRecord* next = nullptr;
};

inline constexpr size_t kErrorLogSize = 512;
inline constexpr size_t kMediaErrorCountOffset = 11;

struct PhysicalDriveRecord {
  uint32_t number = 0;  // position in the physical-drive list
  uint32_t memberIndex = 0;
  uint32_t size = 0;  // KiB
  // Identification texts as the driver reports them, trailing blanks removed.
  std::string text1;
  std::string text2;
  std::string text3;
  uint8_t channel = 0;
  uint8_t device = 0;
  uint32_t state = 0;
  uint32_t transferMode = 0;
  std::array<uint8_t, 3> driverFlags{};  // [0] is the present flag
  uint8_t smartState = 0;
  uint8_t newlyInserted = 0;
  LogicalDriveRecord* logicalDrive = nullptr;
  SpanRecord* span = nullptr;
  uint32_t spanPosition = 0;
  ControllerRecord* controller = nullptr;
  std::array<uint8_t, kErrorLogSize> errorLog{};
  uint8_t errorThresholdReached = 0;
  int32_t sbbmErrorCount = 0;
  std::vector<uint32_t> sbbmSectors;
  PhysicalDriveRecord* partner = nullptr;  // mirror partner; both refer to each other
  PhysicalDriveRecord* next = nullptr;

  uint16_t mediaErrorCount() const { return LoadU16(errorLog.data() + kMediaErrorCountOffset); }
};

}  // namespace orvik
