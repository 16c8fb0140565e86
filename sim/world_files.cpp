/*
 * Turns the current state of a World into the proc, etc, dev and PCI files below a root directory.
 * WriteAll makes the directories, writes the files that depend on the driver generation and the
 * PCI tree, and ends with WriteDisks. WriteDisks takes one device listing and derives the disk
 * images, the mount table and the SCSI listing from it, so the three agree; it can run again after
 * a layout change. The first failure is returned at once, and what was written before it stays.
 */
#include "sim/world_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "sim/pci_tree.h"
#include "sim/scsi_listing.h"

namespace orvik::sim {
namespace {

// The text comes from errno at the moment of the call, so a system call made in between can change
// the message.
Status Errno(const std::string& what, const std::string& path) {
  return Status::Error(what + " " + path + ": " + std::strerror(errno));
}

// An existing path counts as success, so a root can be reused. Only one level is made; the parent
// must exist.
Status MakeDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return Errno("cannot create", path);
  return Status::Ok();
}

// A file that cannot be opened reads as an empty string.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string ProcDevices(const World& world) {
  std::string out = "Character devices:\n  1 mem\n  4 /dev/vc/0\n  5 /dev/tty\n 10 misc\n";
  if (world.scenario().generation != Generation::kClassic &&
      world.scenario().route == Route::kCharDevice)
    out += std::to_string(world.scenario().charMajor) + " quoridedev\n";
  out += "\nBlock devices:\n  1 ramdisk\n  8 sd\n";
  return out;
}

// The classic driver's partitions are named after its node:
// "/dev/QuorIDE/qbNpK" or "/dev/qbNpK" for partition K of logical drive N.
std::string ClassicMounts(const Scenario& s) {
  // With node "/dev/qb0", the first mount of logical drive 2 is listed as "/dev/qb2p1".
  std::string prefix = s.classicNode.substr(0, s.classicNode.size() - 1);  // "/dev/qb0" less "0"
  std::string out;
  for (const ScenarioController& c : s.controllers)
    for (const ScenarioLogicalDrive& ld : c.logicalDrives)
      for (size_t i = 0; i < ld.mounts.size(); ++i)
        out += prefix + std::to_string(ld.number) + "p" + std::to_string(i + 1) + " " +
               EscapeMountField(ld.mounts[i]) + " ext3 rw 0 0\n";
  return out;
}

std::string Mtab(const World& world, const std::vector<ListedDevice>& disks) {
  std::string out = "/dev/root / ext3 rw 0 0\nproc /proc proc rw 0 0\n";
  if (world.scenario().generation == Generation::kClassic) out += ClassicMounts(world.scenario());
  for (size_t c = 0; c < world.controllers().size(); ++c) {
    for (const PresentedDisk& v : world.PresentedDisks(int(c))) {
      const ListedDevice* d = FindDisk(disks, int(c), v.number);
      // A presented disk without an entry in the listing has no device path, so its mounts are
      // left out.
      if (!d) continue;
      const auto& mounts = v.mounts;
      for (size_t i = 0; i < mounts.size(); ++i)
        out += d->DevicePath() + std::to_string(i + 1) + " " + EscapeMountField(mounts[i]) +
               " ext3 rw 0 0\n";
    }
  }
  // Scenario lines go in as they are, without escaping.
  for (const std::string& line : world.scenario().mtab) out += line + "\n";
  return out;
}

}  // namespace

// Blanks separate the fields of a mount table and newlines its entries, so either inside a path
// would split it. The backslash is escaped too, or a literal "\040" in a path would read back as a
// blank.
std::string EscapeMountField(const std::string& field) {
  std::string out;
  for (char ch : field) {
    switch (ch) {
      case ' ':
        out += "\\040";
        break;
      case '\t':
        out += "\\011";
        break;
      case '\n':
        out += "\\012";
        break;
      case '\\':
        out += "\\134";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

Status WriteFileAtomically(const std::string& path, const std::string& text) {
  // The temporary file sits in the same directory because rename() cannot cross file systems.
  std::string tmp = path + ".orvik-sim-new";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Errno("cannot write", tmp);
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    // write() may take only part of the text or be interrupted by a signal; the loop goes on from
    // the first unwritten byte.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The Status is built before close() and unlink(), which may overwrite errno.
      Status s = Errno("cannot write", tmp);
      ::close(fd);
      ::unlink(tmp.c_str());
      return s;
    }
    p += n;
    left -= size_t(n);
  }
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    Status s = Errno("cannot replace", path);
    ::unlink(tmp.c_str());
    return s;
  }
  return Status::Ok();
}

Status WorldFiles::WriteAll(const World& world) {
  // Parents come before children; the empty entry is the root itself.
  for (const char* dir : {"", "/proc", "/proc/scsi", "/proc/scsi/quoride", "/etc", "/dev", "/run"})
    if (Status s = MakeDir(root_ + dir); !s.ok()) return s;
  if (Status s = WriteFileAtomically(Path("proc/devices"), ProcDevices(world)); !s.ok()) return s;
  if (world.scenario().generation == Generation::kClassic) {
    if (Status s = WriteClassicNode(world.scenario().classicNode); !s.ok()) return s;
    if (Status s = WritePciTree(root_, world); !s.ok()) return s;
    return WriteDisks(world);
  }
  std::string host = "Quorbyte IDE RAID (simulated), " +
                     std::to_string(world.controllers().size()) + " adapter(s)\n";
  if (Status s = WriteFileAtomically(
          Path("proc/scsi/quoride/" + std::to_string(world.scenario().scsiHost)), host);
      !s.ok())
    return s;
  if (Status s = WritePciTree(root_, world); !s.ok()) return s;
  return WriteDisks(world);
}

Status WorldFiles::WriteDisks(const World& world) {
  std::vector<ListedDevice> devices = ListScsiDevices(world);
  std::set<char> now;
  for (const ListedDevice& d : devices) {
    if (!d.letter || d.controller < 0) continue;
    std::string path = root_ + d.DevicePath();
    // Without O_TRUNC an existing image keeps its contents; ftruncate() then cuts its tail or
    // extends it with a hole.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return Errno("cannot create", path);
    int rc = ::ftruncate(fd, off_t(d.sizeKiB * 1024));
    ::close(fd);
    if (rc != 0) return Errno("cannot size", path);
    now.insert(d.letter);
  }
  // Only letters recorded by an earlier run of this object are removed: if images_ holds a and b
  // and only a is listed now, sdb goes.
  for (char letter : images_)
    if (!now.count(letter)) ::unlink((root_ + "/dev/sd" + letter).c_str());
  images_ = now;
  if (Status s = WriteFileAtomically(Path("etc/mtab"), Mtab(world, devices)); !s.ok()) return s;
  // Written last, so if an earlier step fails after a layout change, the old listing remains and
  // ScsiListingStale still returns true.
  return WriteFileAtomically(Path("proc/scsi/scsi"), FormatProcScsi(devices));
}

// The node is a placeholder: requests reach the simulator through its
// socket, but the world shows the device the driver would have made.
Status WorldFiles::WriteClassicNode(const std::string& node) {
  std::string path = root_ + node;
  // For "/dev/QuorIDE/qb0" this makes "/dev/QuorIDE"; "/dev" must exist by then, which WriteAll
  // sees to.
  if (Status s = MakeDir(path.substr(0, path.rfind('/'))); !s.ok()) return s;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Errno("cannot create", path);
  ::close(fd);
  return Status::Ok();
}

bool WorldFiles::ScsiListingStale(const World& world) const {
  return ReadWhole(Path("proc/scsi/scsi")) != FormatProcScsi(ListScsiDevices(world));
}

}  // namespace orvik::sim
