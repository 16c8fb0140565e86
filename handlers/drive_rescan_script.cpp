/*
 * Rescans the SCSI devices by writing a shell script to a temporary file, running it and removing
 * the file again. DriveRescanScriptText puts the directory to scan in front of a fixed body, and
 * RunDriveRescanScript does the rest and reports no result to its caller.
 */
#include "handlers/drive_rescan_script.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace orvik {
namespace {

constexpr const char* kProcScsiDir = "/proc/scsi";

// Tries ids 0 to 7 of every host that shows up as a file with a purely numeric name one directory
// down. A listed device is removed and added again, and counts as removed if it does not come
// back; an unlisted one is added and counts as found if it then appears.
constexpr const char* kScriptBody = R"SH(scsi="$proc/scsi"
[ "$1" = "-r" ] || exit 1

listed() {
  grep -q "^$(printf 'Host: scsi%s Channel: 00 Id: %02d Lun: 00' "$1" "$2")" "$scsi" 2>/dev/null
}

found=0
removed=0
for entry in "$proc"/*/*; do
  [ -f "$entry" ] || continue
  host=${entry##*/}
  case $host in
    '' | *[!0-9]*) continue ;;
  esac
  id=0
  while [ "$id" -le 7 ]; do
    if listed "$host" "$id"; then
      echo "scsi remove-single-device $host 0 $id 0" >>"$scsi"
      echo "scsi add-single-device $host 0 $id 0" >>"$scsi"
      listed "$host" "$id" || removed=$((removed + 1))
    else
      echo "scsi add-single-device $host 0 $id 0" >>"$scsi"
      listed "$host" "$id" && found=$((found + 1))
    fi
    id=$((id + 1))
  done
done
echo "$found new device(s) found."
echo "$removed device(s) removed."
)SH";

// The text inside single quotes, for the shell to take literally.
std::string ShellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // Nothing can be escaped inside single quotes, so the text is closed, an escaped quote added
    // and the text reopened: a'b becomes 'a'\''b'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

bool WriteAll(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    // write may take only part of the text, so the loop goes on from where it stopped; an
    // interrupted call is simply repeated.
    ssize_t w = ::write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    left -= size_t(w);
  }
  return true;
}

}  // namespace

std::string DriveRescanScriptText(const std::string& procScsiDir) {
  return "#!/bin/sh\n# Rescan the SCSI devices of the RAID driver's disks.\nproc=" +
         ShellQuoted(procScsiDir) + "\n" + kScriptBody;
}

void RunDriveRescanScript(Env& env) {
  std::string name = env.paths().TempDir() + "/orvik-rescan-XXXXXX";
  // mkostemp writes the chosen name over the X's, so it needs a writable copy that ends in a zero
  // byte.
  std::vector<char> path(name.begin(), name.end());
  path.push_back('\0');
  // mkostemp creates the file exclusively with mode 0600.
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return;
  const bool written = WriteAll(fd, DriveRescanScriptText(env.Map(kProcScsiDir)));
  ::close(fd);
  // Started through sh because mode 0600 has no execute bit, and with -r because the script exits
  // at once without it. A partly written script is not run, but its file is still removed.
  if (written) env.system().RunProgram({"sh", path.data(), "-r"});
  ::unlink(path.data());
}

}  // namespace orvik
