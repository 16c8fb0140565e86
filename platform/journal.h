// systemd's journal: structured system-log entries. The real journal is
// written with sd_journal_sendv; for tests, ORVIK_JOURNAL=unix:PATH sends
// the same entries as datagrams of the journal's native protocol to PATH:
// one "NAME=value\n" per field, and for a value holding a newline the
// binary form "NAME\n", its length as 64-bit little-endian, the value, "\n".
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orvik {

// Extra fields of an entry, names in upper case ("MESSAGE_ID", "ORVIK_EVENT").
using LogFields = std::vector<std::pair<std::string, std::string>>;

std::string EncodeJournalDatagram(const LogFields& fields);
// The reverse, for tests; empty when the datagram is malformed.
LogFields DecodeJournalDatagram(const std::string& datagram);

class Journal {
 public:
  virtual ~Journal() = default;
  // MESSAGE, PRIORITY and SYSLOG_IDENTIFIER first, then `extra`.
  virtual void Send(int priority, const std::string& identifier, const std::string& text,
                    const LogFields& extra) = 0;
};

// target "unix:PATH": the fake socket; "": the real journal when its socket
// is there, else none (nullptr).
std::unique_ptr<Journal> MakeJournal(const std::string& target);

}  // namespace orvik
