#include "alerts/alert_config.h"

#include <ini.h>
#include <strings.h>

#include <cstring>

#include "alerts/alert_event.h"
#include "platform/regular_file.h"

namespace orvik {
namespace {

// inih calls the reader once per line and the handler (if at all) for that
// line before it asks for the next, so the reader knows the line number.
struct ParseState {
  const std::string* text = nullptr;
  size_t at = 0;
  int line = 0;
  // The line just handed out: whether inih took it as a name=value pair.
  bool meaningful = false;
  bool handled = false;
  std::string lastLine;
  AlertConfig config;
  std::vector<ConfigWarning>* warnings = nullptr;

  void Warn(int atLine, std::string reason) {
    if (warnings) warnings->push_back({atLine, std::move(reason)});
  }
  // A line that is not blank, a comment or a continuation inih took, yet
  // reached no handler, is one inih could not read.
  void CloseLine() {
    if (line > 0 && meaningful && !handled) {
      Warn(line, lastLine.front() == '[' ? "sections are not used" : "not a Name=value line");
    }
    meaningful = false;
  }
};

bool Meaningful(const std::string& line) {
  size_t i = line.find_first_not_of(" \t\r");
  if (i == std::string::npos) return false;
  return line[i] != '#' && line[i] != ';' && i == 0;  // indented lines continue a value
}

char* ReadLine(char* out, int max, void* stream) {
  ParseState& s = *static_cast<ParseState*>(stream);
  s.CloseLine();
  if (s.at >= s.text->size()) return nullptr;
  size_t end = s.text->find('\n', s.at);
  if (end == std::string::npos) end = s.text->size();
  std::string line = s.text->substr(s.at, end - s.at);
  s.at = end + 1;
  ++s.line;
  s.handled = false;
  if (line.size() + 2 > size_t(max)) {
    s.Warn(s.line, "line too long");
    s.meaningful = false;
    line.clear();
  } else {
    s.meaningful = Meaningful(line);
  }
  s.lastLine = line;
  std::memcpy(out, line.c_str(), line.size());
  out[line.size()] = '\n';
  out[line.size() + 1] = '\0';
  return out;
}

int HandlePair(void* user, const char* section, const char* name, const char* value) {
  ParseState& s = *static_cast<ParseState*>(user);
  s.handled = true;
  const int line = s.line;
  // A section header was warned about on its own line; its keys still count.
  (void)section;
  std::string v = value ? value : "";
  AlertConfig& c = s.config;
  if (strcasecmp(name, "AlertProgram") == 0 || strcasecmp(name, "AlertSendmail") == 0) {
    if (v.empty() || v.front() != '/') {
      s.Warn(line, std::string(name) + " needs an absolute path");
      return 1;
    }
    if (strcasecmp(name, "AlertProgram") == 0)
      c.programs.push_back(v);
    else
      c.sendmail = v;
  } else if (strcasecmp(name, "AlertMail") == 0) {
    // Handed to sendmail as a header, never to a shell; still one address.
    if (v.empty() || v.find_first_of(" \t,<>\"'\\") != std::string::npos || v.front() == '-') {
      s.Warn(line, "AlertMail needs one mail address");
      return 1;
    }
    c.mails.push_back(v);
  } else if (strcasecmp(name, "AlertTimeout") == 0) {
    char* end = nullptr;
    long n = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || n < 1 || n > 3600) {
      s.Warn(line, "AlertTimeout needs seconds from 1 to 3600");
      return 1;
    }
    c.timeoutSeconds = int(n);
  } else if (strcasecmp(name, "AlertDaily") == 0) {
    if (strcasecmp(v.c_str(), "yes") == 0) {
      c.daily = true;
    } else if (strcasecmp(v.c_str(), "no") == 0) {
      c.daily = false;
    } else {
      s.Warn(line, "AlertDaily needs yes or no");
    }
  } else if (strcasecmp(name, "AlertMailSeverity") == 0) {
    const int priority = SeverityPriority(v);
    if (priority < 0)
      s.Warn(line, "AlertMailSeverity needs crit, err, warning, notice or info");
    else
      c.mailPriority = priority;
  } else {
    s.Warn(line, std::string("unknown name ") + name);
  }
  return 1;
}

}  // namespace

AlertConfig ParseAlertConfig(const std::string& text, std::vector<ConfigWarning>* warnings) {
  ParseState s;
  s.text = &text;
  s.warnings = warnings;
  ini_parse_stream(ReadLine, &s, HandlePair, &s);
  s.CloseLine();
  return s.config;
}

AlertConfig LoadAlertConfig(const std::string& path, const std::string& shownName,
                            MessageLog& log) {
  RegularFileRead read = ReadRegularFile(path, 1u << 20);
  if (!read.ok) {
    if (!read.missing())
      log.LogMessage("Orvik", __LINE__, SEVERITY_WARNING, "Configuration file %s not read: %s",
                     shownName.c_str(), read.reason.c_str());
    return {};
  }
  std::vector<ConfigWarning> warnings;
  AlertConfig config = ParseAlertConfig(read.text, &warnings);
  for (const ConfigWarning& w : warnings)
    log.LogMessage("Orvik", __LINE__, SEVERITY_WARNING, "Configuration file %s line %d: %s",
                   shownName.c_str(), w.line, w.reason.c_str());
  return config;
}

}  // namespace orvik
