/*
 * Writes the controllers of a World as a sysfs-like PCI directory tree. WritePciTree makes one
 * directory per controller, named by PciDeviceName, and fills it with the binary block from
 * PciConfigSpace and the matching text files. The same ids and interrupt number appear in both, so
 * a change to one must be made in the other. The first failure ends the work and leaves what was
 * already written.
 */
#include "sim/pci_tree.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/world_files.h"

namespace orvik::sim {
namespace {

// Pads with zeros to the given number of digits: 0x24DF with 4 gives "0x24df" and a newline.
std::string Hex(unsigned v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*x\n", digits, v);
  return buf;
}

// Creates each parent in turn: "/a/b" makes "/a", then "/a/b". Starting at 1 skips the leading
// slash, which would give an empty name, and EEXIST is accepted so that an existing tree can be
// written again.
Status MakeDirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    std::string part = path.substr(0, i);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
      return Status::Error("cannot create " + part + ": " + std::strerror(errno));
  }
  return Status::Ok();
}

}  // namespace

Bytes PciConfigSpace(const SimController& c, int index) {
  Bytes config(256, 0);
  ByteWriter w(config);
  w.U16(0x00, c.pciVendorId);
  w.U16(0x02, c.pciDeviceId);
  w.U16(0x04, 0x0005);                                // command: I/O space and bus master
  w.U16(0x06, 0x02B0);                                // status
  w.U8(0x08, 0x02);                                   // revision
  w.U8(0x09, 0x00);                                   // programming interface
  w.U8(0x0A, 0x04);                                   // subclass: RAID
  w.U8(0x0B, 0x01);                                   // class: mass storage
  w.U8(0x0E, 0x00);                                   // header type 0
  // Bit 0 marks the base address as I/O space. Controllers get ports 0x100 apart, so index 1
  // stores 0xD101.
  w.U32(0x20, uint32_t(0xD000 + 0x100 * index) | 1);  // bus-master I/O base
  w.U16(0x2C, c.subsystemVendorId);
  w.U16(0x2E, c.subsystemId);
  w.U8(0x3C, uint8_t(10 + index));  // interrupt line
  w.U8(0x3D, 0x01);                 // interrupt pin A
  return config;
}

std::string PciDeviceName(const SimController& c) {
  char name[32];
  std::snprintf(name, sizeof name, "0000:%02x:%02x.%x", c.pci[0], c.pci[1], c.pci[2]);
  return name;
}

Status WritePciTree(const std::string& root, const World& world) {
  std::string devices = root + "/sys/bus/pci/devices";
  if (Status s = MakeDirs(devices); !s.ok()) return s;
  const auto& ctls = world.controllers();
  for (size_t i = 0; i < ctls.size(); ++i) {
    const SimController& c = ctls[i];
    std::string dir = devices + "/" + PciDeviceName(c);
    if (Status s = MakeDirs(dir); !s.ok()) return s;
    Bytes config = PciConfigSpace(c, int(i));
    std::string resource;
    for (int r = 0; r < 13; ++r)
      resource += "0x0000000000000000 0x0000000000000000 0x0000000000000000\n";
    // The configuration is copied by iterator range because its zero bytes would end a C string.
    const std::pair<const char*, std::string> files[] = {
        {"config", std::string(config.begin(), config.end())},
        {"vendor", Hex(c.pciVendorId, 4)},
        {"device", Hex(c.pciDeviceId, 4)},
        {"class", Hex(0x010400, 6)},
        {"subsystem_vendor", Hex(c.subsystemVendorId, 4)},
        {"subsystem_device", Hex(c.subsystemId, 4)},
        {"irq", std::to_string(10 + i) + "\n"},
        {"resource", resource},
    };
    for (const auto& [name, text] : files)
      if (Status s = WriteFileAtomically(dir + "/" + name, text); !s.ok()) return s;
  }
  return Status::Ok();
}

}  // namespace orvik::sim
