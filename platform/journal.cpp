/*
 * Log entries become lists of named fields and go out in one of two ways: through
 * sd_journal_sendv, or as an encoded datagram to a socket path. Both build their list with
 * AllFields, so they differ in transport and not in content. Send reports nothing back: an entry
 * that cannot be delivered is dropped.
 */
#include "platform/journal.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cstring>

namespace orvik {
namespace {

constexpr const char* kJournalSocket = "/run/systemd/journal/socket";

LogFields AllFields(int priority, const std::string& identifier, const std::string& text,
                    const LogFields& extra) {
  LogFields all;
  all.reserve(extra.size() + 3);
  all.emplace_back("MESSAGE", text);
  all.emplace_back("PRIORITY", std::to_string(priority));
  all.emplace_back("SYSLOG_IDENTIFIER", identifier);
  all.insert(all.end(), extra.begin(), extra.end());
  return all;
}

class SystemJournal final : public Journal {
 public:
  void Send(int priority, const std::string& identifier, const std::string& text,
            const LogFields& extra) override {
    std::vector<std::string> items;
    for (const auto& [name, value] : AllFields(priority, identifier, text, extra))
      items.push_back(name + "=" + value);
    // The iovecs point into the strings of items, so they are built once items has stopped
    // growing; a later push_back could move the strings.
    std::vector<iovec> iov;
    for (std::string& item : items) iov.push_back({item.data(), item.size()});
    sd_journal_sendv(iov.data(), int(iov.size()));
  }
};

class SocketJournal final : public Journal {
 public:
  explicit SocketJournal(std::string path) : path_(std::move(path)) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  }
  ~SocketJournal() override {
    if (fd_ >= 0) ::close(fd_);
  }
  void Send(int priority, const std::string& identifier, const std::string& text,
            const LogFields& extra) override {
    if (fd_ < 0) return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path and its terminating NUL must both fit in sun_path; with a longer path the entry is
    // dropped.
    if (path_.size() >= sizeof addr.sun_path) return;
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    // The socket is never connected: each datagram carries the address, so a listener may come up
    // after this object was made. MSG_DONTWAIT loses the entry rather than wait for a slow
    // listener.
    std::string datagram = EncodeJournalDatagram(AllFields(priority, identifier, text, extra));
    ::sendto(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace

std::string EncodeJournalDatagram(const LogFields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (value.find('\n') == std::string::npos) {
      out += name + "=" + value + "\n";
      continue;
    }
    out += name + "\n";
    uint64_t n = value.size();
    // Low byte first: a value of 300 bytes gives 2C 01 and then six zero bytes.
    for (int i = 0; i < 8; ++i) out.push_back(char((n >> (8 * i)) & 0xFF));
    out += value + "\n";
  }
  return out;
}

LogFields DecodeJournalDatagram(const std::string& d) {
  LogFields out;
  size_t at = 0;
  while (at < d.size()) {
    size_t end = d.find('\n', at);
    if (end == std::string::npos) return {};
    std::string line = d.substr(at, end - at);
    // An '=' in the line marks the text form. The first one splits it, so the value may hold more
    // of them.
    size_t eq = line.find('=');
    if (eq != std::string::npos) {
      out.emplace_back(line.substr(0, eq), line.substr(eq + 1));
      at = end + 1;
      continue;
    }
    at = end + 1;
    if (d.size() - at < 8) return {};
    uint64_t n = 0;
    for (int i = 0; i < 8; ++i) n |= uint64_t(uint8_t(d[at + size_t(i)])) << (8 * i);
    at += 8;
    if (d.size() - at < n + 1) return {};
    out.emplace_back(line, d.substr(at, size_t(n)));
    at += size_t(n) + 1;
  }
  return out;
}

std::unique_ptr<Journal> MakeJournal(const std::string& target) {
  if (target.rfind("unix:", 0) == 0) return std::make_unique<SocketJournal>(target.substr(5));
  // Any other non-empty target is refused, not taken for the real journal.
  if (!target.empty()) return nullptr;
  if (::access(kJournalSocket, W_OK) != 0) return nullptr;
  return std::make_unique<SystemJournal>();
}

}  // namespace orvik
