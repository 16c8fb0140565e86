// What the simulated installation shows below the root directory:
//   proc/devices          the driver's "quoridedev" line (character-device route only;
//                         the classic driver has none: it shows its node below dev/)
//   proc/scsi/scsi        the SCSI listing (scsi_listing.h)
//   proc/scsi/quoride/H   the driver's host entry, so rescans find the host
//   etc/mtab              mounted partitions of the logical drives' disks
//   dev/sdX               one sparse disk image per listed disk, of its size
//   sys/bus/pci/devices/  the PCI tree (pci_tree.h)
// Files are replaced atomically (written beside, then renamed), so a reader
// never sees half a file.
#pragma once

#include <set>
#include <string>

#include "sim/status.h"
#include "sim/world.h"

namespace orvik::sim {

// A mount table field with the kernel's octal escapes: blank \040, tab
// \011, newline \012, backslash \134.
std::string EscapeMountField(const std::string& field);

// Replaces `path` by `text` through a temporary file beside it.
Status WriteFileAtomically(const std::string& path, const std::string& text);

class WorldFiles {
 public:
  explicit WorldFiles(std::string root) : root_(std::move(root)) {}

  // Everything, at start.
  Status WriteAll(const World& world);
  // The files that follow the logical drives: proc/scsi/scsi, etc/mtab and
  // the disk images (created, resized; images of disks no longer listed are
  // removed).
  Status WriteDisks(const World& world);
  // True when proc/scsi/scsi no longer holds the current listing.
  bool ScsiListingStale(const World& world) const;

  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
  const std::string& root() const { return root_; }

 private:
  Status WriteClassicNode(const std::string& node);

  std::string root_;
  std::set<char> images_;  // disk images this simulator made
};

}  // namespace orvik::sim
