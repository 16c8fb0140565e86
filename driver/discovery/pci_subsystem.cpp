#include "driver/discovery/pci_subsystem.h"

#include <csetjmp>
#include <string>

extern "C" {
#include <pci/pci.h>
}

namespace orvik {
namespace {

// libpci calls its error hook for fatal conditions (no access method, an
// unreadable tree) and expects it not to return; jumping back out of the
// library keeps such a failure from ending the daemon.
thread_local std::jmp_buf* tFatalJump = nullptr;

__attribute__((noreturn)) void PciFatal(char* /*msg*/, ...) {
  if (tFatalJump) std::longjmp(*tFatalJump, 1);
  std::abort();
}
void PciQuiet(char* /*msg*/, ...) {}

// No object with a destructor lives between setjmp and longjmp here.
bool ReadIds(pci_access* pacc, char* sysfsPath, uint8_t bus, uint8_t device, uint8_t function,
             PciSubsystemIds* out) {
  std::jmp_buf jump;
  pci_dev* dev = nullptr;
  if (setjmp(jump) != 0) {
    tFatalJump = nullptr;
    return false;
  }
  tFatalJump = &jump;
  if (sysfsPath) {
    pacc->method = PCI_ACCESS_SYS_BUS_PCI;
    pci_set_param(pacc, const_cast<char*>("sysfs.path"), sysfsPath);
  }
  pci_init(pacc);
  pci_scan_bus(pacc);
  dev = pci_get_dev(pacc, 0, bus, device, function);
  if (dev) {
    out->subsystemVendorId = pci_read_word(dev, PCI_SUBSYSTEM_VENDOR_ID);
    out->subsystemId = pci_read_word(dev, PCI_SUBSYSTEM_ID);
    pci_free_dev(dev);
  } else {
    out->problem = "the device is missing from the PCI tree";
  }
  tFatalJump = nullptr;
  return true;
}

}  // namespace

PciSubsystemIds ReadPciSubsystemIds(const Paths& paths, uint8_t bus, uint8_t device,
                                    uint8_t function) {
  PciSubsystemIds ids;
  pci_access* pacc = pci_alloc();
  if (!pacc) return ids;
  pacc->error = PciFatal;
  pacc->warning = PciQuiet;
  pacc->debug = PciQuiet;
  std::string sysfs = paths.rooted() ? paths.Map(path::kPciSysfs) : std::string();
  if (!ReadIds(pacc, sysfs.empty() ? nullptr : sysfs.data(), bus, device, function, &ids)) {
    ids = PciSubsystemIds{};
    ids.problem = "the PCI tree cannot be read";
  } else if (ids.subsystemVendorId == 0xFFFF && ids.subsystemId == 0xFFFF) {
    ids.problem = "its configuration space reads as all ones";
  }
  pci_cleanup(pacc);
  return ids;
}

}  // namespace orvik
