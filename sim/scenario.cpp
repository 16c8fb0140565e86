/*
 * Turns the JSON text of a scenario into a checked Scenario or one error message. LoadScenarioFile
 * reads the text and ParseScenario runs two passes: ReadTop descends through controllers, drives,
 * logical drives and operations, with the generation choosing the layout, and Validate then
 * compares parts that need the whole file. The readers share one error string through Reader. The
 * first message stays and later ones are dropped, so code may run on after a failure but must test
 * for it before relying on what was read. Optional fields left out keep the values set beforehand.
 */
#include "sim/scenario.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "sim/hex.h"

namespace orvik::sim {
namespace {

using nlohmann::json;

// Reads typed fields of one JSON object; the first problem wins and names
// the field by its path, so the message points into the file.
class Reader {
 public:
  // Keeps a reference to the object and a pointer to the shared error, so both must outlive the
  // reader. If the value is not an object, the error is set here and Get finds no key, which makes
  // the later reads do nothing.
  Reader(const json& object, std::string where, std::string* error)
      : j_(object), where_(std::move(where)), error_(error) {
    if (!j_.is_object()) Fail("", "must be an object");
  }

  bool Has(const char* key) const { return j_.is_object() && j_.contains(key); }
  const json* Get(const char* key) const {
    if (!Has(key)) return nullptr;
    return &j_.at(key);
  }

  // Stores the value after a range check and leaves out as it was when the key is absent or wrong.
  // The cast to T is unchecked, so lo and hi must lie within what T can hold.
  template <typename T>
  void Int(const char* key, T& out, int64_t lo, int64_t hi) {
    const json* v = Get(key);
    if (!v) return;
    if (!v->is_number_integer()) return Fail(key, "must be an integer");
    // Unsigned values above INT64_MAX are capped first. Converted directly they could turn
    // negative and pass a range that allows negative numbers; capped, they exceed the upper limits
    // used here.
    int64_t x =
        v->is_number_unsigned()
            ? int64_t(v->get<uint64_t>() > uint64_t(INT64_MAX) ? INT64_MAX : v->get<uint64_t>())
            : v->get<int64_t>();
    if (x < lo || x > hi)
      return Fail(key, "must be between " + std::to_string(lo) + " and " + std::to_string(hi));
    out = T(x);
  }
  void Number(const char* key, double& out, double lo, double hi) {
    const json* v = Get(key);
    if (!v) return;
    if (!v->is_number()) return Fail(key, "must be a number");
    double x = v->get<double>();
    // Written as a negated test so that a NaN, which fails both comparisons, is refused as well.
    if (!(x >= lo && x <= hi)) return Fail(key, "is out of range");
    out = x;
  }
  void Bool(const char* key, bool& out) {
    const json* v = Get(key);
    if (!v) return;
    if (!v->is_boolean()) return Fail(key, "must be true or false");
    out = v->get<bool>();
  }
  void Text(const char* key, std::string& out, size_t maxLength) {
    const json* v = Get(key);
    if (!v) return;
    if (!v->is_string()) return Fail(key, "must be a string");
    // An overlong text is stored before the check, which does no harm because the error makes
    // ParseScenario discard the scenario. The length counts bytes, not characters.
    out = v->get<std::string>();
    if (out.size() > maxLength) Fail(key, "is longer than " + std::to_string(maxLength));
  }
  // An array of integers of a fixed or bounded length.
  std::vector<int64_t> Ints(const char* key, size_t minCount, size_t maxCount, int64_t lo,
                            int64_t hi) {
    // An empty result means an absent key, a refused array or, where minCount is 0, an empty one.
    // minCount does not make the key required, so callers that need a value test the size.
    std::vector<int64_t> out;
    const json* v = Get(key);
    if (!v) return out;
    if (!v->is_array() || v->size() < minCount || v->size() > maxCount) {
      Fail(key, "must be an array of " + std::to_string(minCount) + " to " +
                    std::to_string(maxCount) + " integers");
      return {};
    }
    for (const json& e : *v) {
      if (!e.is_number_integer()) {
        Fail(key, "must hold integers only");
        return {};
      }
      int64_t x =
          e.is_number_unsigned() ? int64_t(e.get<uint64_t>() & INT64_MAX) : e.get<int64_t>();
      if (x < lo || x > hi) {
        Fail(key, "holds a value out of range");
        return {};
      }
      out.push_back(x);
    }
    return out;
  }
  // Returns null both for an absent key and for a value of another type; failed() tells the two
  // apart.
  const json* Array(const char* key) {
    const json* v = Get(key);
    if (v && !v->is_array()) {
      Fail(key, "must be an array");
      return nullptr;
    }
    return v;
  }

  // Prefixes the path of the object: key "state" under "controllers[0].drives[1]" gives
  // "controllers[0].drives[1].state". An empty key blames the object itself, and with an empty
  // path too the message speaks of the top level.
  void Fail(const std::string& key, const std::string& what) {
    if (!error_->empty()) return;
    std::string name = where_ + (key.empty() ? "" : (where_.empty() ? "" : ".") + key);
    *error_ = (name.empty() ? "the top level" : name) + " " + what;
  }
  const std::string& where() const { return where_; }
  bool failed() const { return !error_->empty(); }

 private:
  const json& j_;
  std::string where_;
  std::string* error_;
};

// Builds paths such as "controllers[0]" from an empty base and "controllers[0].drives[1]" from
// that. The index is the place in the array, not the drive's position or the logical drive's
// number.
std::string At(const std::string& base, const char* key, size_t index) {
  return base + (base.empty() ? "" : ".") + key + "[" + std::to_string(index) + "]";
}

void ReadDrive(Reader& r, ScenarioDrive& d) {
  r.Int("position", d.position, 0, 3);
  r.Int("sizeKiB", d.sizeKiB, 1, int64_t(0x7FFFFFFF));  // twice this must fit a u32
  // The limits of 80, 40 and 10 leave one byte for a terminator in the drive table's fields of 81,
  // 41 and 11 bytes.
  r.Text("model", d.model, 80);
  r.Text("serial", d.serial, 40);
  r.Text("firmware", d.firmware, 10);
  r.Int("state", d.state, 0, 255);
  r.Int("transferMode", d.transferMode, 0, 255);
  r.Int("mediaErrors", d.mediaErrors, 0, 65535);
  // Starts as "ok" so that an absent key passes the test below and leaves smartThreshold alone.
  std::string smart = "ok";
  r.Text("smart", smart, 16);
  if (smart == "threshold")
    d.smartThreshold = true;
  else if (smart != "ok")
    r.Fail("smart", "must be \"ok\" or \"threshold\"");
  r.Bool("smartEnabled", d.smartEnabled);
  r.Bool("smartSupported", d.smartSupported);
  // 508 block numbers of 4 bytes after a 36-byte start fill the 2068-byte bad-block log exactly.
  for (int64_t s : r.Ints("badBlocks", 0, 508, 0, 0xFFFFFFFF)) d.badBlocks.push_back(uint32_t(s));
}

// Reads an MP133 logical drive, whose members are grouped in spans. Problems inside one field are
// reported while reading; the checks that combine fields wait until the whole object has been
// read.
void ReadLogicalDrive(Reader& r, ScenarioLogicalDrive& ld) {
  r.Int("number", ld.number, 0, 7);
  r.Int("kind", ld.kind, 1, 3);
  r.Int("state", ld.state, 0, 3);
  r.Int("sizeKiB", ld.sizeKiB, 1, int64_t(0x7FFFFFFF) * 4);
  // 0x3FFFC is 4 * 65535: the configuration sector holds the stripe size in units of 4 KiB as a
  // 16-bit number, so 64 KiB becomes 16.
  r.Int("stripeKiB", ld.stripeKiB, 0, 0x3FFFC);
  r.Int("start", ld.start, 0, int64_t(0xFFFFFFFF));
  r.Int("mismatches", ld.mismatches, 0, int64_t(0xFFFFFFFF));
  if (const json* spans = r.Array("spans")) {
    for (const json& s : *spans) {
      if (!s.is_array() || s.empty() || s.size() > 4) {
        r.Fail("spans", "must hold arrays of 1 to 4 positions");
        return;
      }
      std::vector<int> span;
      for (const json& p : s) {
        if (!p.is_number_integer() || p.get<int64_t>() < 0 || p.get<int64_t>() > 3) {
          r.Fail("spans", "must hold position codes 0 to 3");
          return;
        }
        span.push_back(int(p.get<int64_t>()));
      }
      ld.spans.push_back(span);
    }
  }
  if (const json* m = r.Array("mounts")) {
    for (const json& p : *m) {
      if (!p.is_string() || p.get<std::string>().empty()) {
        r.Fail("mounts", "must hold mount-point texts");
        return;
      }
      ld.mounts.push_back(p.get<std::string>());
    }
  }
  // After a failure spans may be missing or half filled, so the checks that combine fields are
  // skipped.
  if (r.failed()) return;
  size_t spanCount = ld.spans.size();
  // The span count is tested before spans[0] or spans[1] is touched; this order keeps the indexing
  // valid when the key is absent.
  bool shapeOk =
      (ld.kind == 1 && spanCount == 1) ||
      (ld.kind == 2 && spanCount == 1 && ld.spans[0].size() == 2) ||
      (ld.kind == 3 && spanCount == 2 && ld.spans[0].size() == 2 && ld.spans[1].size() == 2);
  if (!shapeOk)
    r.Fail("spans",
           "do not fit the kind (1: one span, 2: one span of 2, 3: two spans of 2 drives)");
  // Int refuses an explicit 0, so a 0 here means that the key was left out.
  if (ld.sizeKiB == 0) r.Fail("sizeKiB", "is required");
  // Works out one drive's share in sectors, two per KiB. Kind 1 divides by the drives of its span,
  // the others by the number of spans: kind 3 with 160000000 KiB gives 320000000 / 2 = 160000000
  // sectors. shapeOk comes first because it rules out a division by zero.
  if (shapeOk && ld.sizeKiB * 2 / (ld.kind == 1 ? ld.spans[0].size() : spanCount) > 0xFFFFFFFFull)
    r.Fail("sizeKiB", "gives a drive share above 2^32 sectors");
  if (ld.stripeKiB % 4 != 0) r.Fail("stripeKiB", "must be a multiple of 4");
}

// Shared by the classic and MP readers. A JSON escape can put a zero byte into a string, which a
// path cannot contain, so such texts are refused together with empty ones.
void ReadMounts(Reader& r, ScenarioLogicalDrive& ld) {
  if (const json* m = r.Array("mounts")) {
    for (const json& p : *m) {
      if (!p.is_string() || p.get<std::string>().empty() ||
          p.get<std::string>().find('\0') != std::string::npos) {
        r.Fail("mounts", "must hold mount-point texts");
        return;
      }
      ld.mounts.push_back(p.get<std::string>());
    }
  }
}

// A classic slot: a position code of the logical drive's own controller,
// {"controller": C, "position": P}, or null for an empty slot.
void ReadClassicMembers(Reader& r, ScenarioLogicalDrive& ld, int ownController,
                        std::string* error) {
  // The list is required here, so an absent key fails too. If Array has already reported a wrong
  // type, that message stays.
  const json* members = r.Array("members");
  if (!members || members->empty() || members->size() > 16) {
    r.Fail("members", "must list 1 to 16 slots");
    return;
  }
  for (size_t i = 0; i < members->size() && !r.failed(); ++i) {
    const json& m = (*members)[i];
    if (m.is_null()) {
      // An empty slot still takes its place in the list and counts in the size that the shape and
      // share rules use.
      ld.members.push_back(std::nullopt);
    } else if (m.is_number_integer()) {
      int64_t p = m.get<int64_t>();
      if (p < 0 || p > 3) r.Fail("members", "must hold position codes 0 to 3");
      // A bare number means a drive of the controller that lists the logical drive. A value out of
      // range is still added, but the failure ends the loop.
      ld.members.push_back(ScenarioMember{ownController, int(p)});
    } else {
      ScenarioMember member;
      Reader mr(m, At(r.where(), "members", i), error);
      // Int accepts an absent key silently, so the presence of both keys is tested here; otherwise
      // a slot with one key would quietly use a default for the other.
      if (!mr.Has("controller") || !mr.Has("position"))
        mr.Fail("", "needs a controller and a position");
      mr.Int("controller", member.controller, 0, 3);
      mr.Int("position", member.position, 0, 3);
      ld.members.push_back(member);
    }
  }
}

void ReadClassicLogicalDrive(Reader& r, ScenarioLogicalDrive& ld, int ownController,
                             std::string* error) {
  r.Int("number", ld.number, 0, 15);
  r.Int("kind", ld.kind, 1, 3);
  r.Int("sizeKiB", ld.sizeKiB, 1, int64_t(0x7FFFFFFF));  // twice this must fit a u32
  r.Int("stripeKiB", ld.stripeKiB, 0, 0x3FFFC);
  r.Int("driverValue", ld.driverValue, 0, int64_t(0xFFFFFFFF));
  ReadClassicMembers(r, ld, ownController, error);
  ReadMounts(r, ld);
  if (r.failed()) return;
  size_t n = ld.members.size();
  // At least one slot is present here, so an even count means at least one pair. Kind 3 needs four
  // slots or more, and 2 or 5 slots are refused.
  bool shapeOk =
      ld.kind == 1 || (ld.kind == 2 && n % 2 == 0) || (ld.kind == 3 && n % 2 == 0 && n >= 4);
  if (!shapeOk)
    r.Fail("members", "do not fit the kind (1: 1 to 16 slots, 2: pairs, 3: two pairs or more)");
  if (ld.sizeKiB == 0) r.Fail("sizeKiB", "is required");
}

// An MP logical drive: member slots are position codes of its controller.
void ReadMpLogicalDrive(Reader& r, ScenarioLogicalDrive& ld, int ownController) {
  r.Int("number", ld.number, 0, 3);
  r.Int("kind", ld.kind, 1, 4);
  r.Int("sizeKiB", ld.sizeKiB, 1, int64_t(0x7FFFFFFF));  // twice this must fit a u32
  r.Int("stripeKiB", ld.stripeKiB, 0, 0x3FFFC);
  r.Int("mismatches", ld.mismatches, 0, int64_t(0xFFFFFFFF));
  // Catches a position named twice within this logical drive; ValidateMp compares the logical
  // drives with each other.
  std::set<int64_t> seen;
  for (int64_t p : r.Ints("members", 1, 4, 0, 3)) {
    if (!seen.insert(p).second) r.Fail("members", "name a position twice");
    ld.members.push_back(ScenarioMember{ownController, int(p)});
  }
  size_t n = ld.members.size();
  // The default depends on the kind and the number of members, so it is set after the members and
  // before the optional override: a pair gives 1, two pairs give 2, and three drives of kind 1
  // give 3.
  ld.driverValue = ld.kind == 2 ? 1 : ld.kind == 3 ? 2 : uint32_t(n);
  r.Int("driverValue", ld.driverValue, 0, int64_t(0xFFFFFFFF));
  ReadMounts(r, ld);
  if (r.failed()) return;
  // n is 0 when the members key is absent or refused; the test for it makes the key required.
  bool shapeOk = n > 0 && (ld.kind == 1 || ld.kind == 4 || (ld.kind == 2 && n == 2) ||
                           (ld.kind == 3 && n == 4));
  if (!shapeOk)
    r.Fail("members", "do not fit the kind (1 and 4: 1 to 4 slots, 2: a pair, 3: two pairs)");
  if (ld.sizeKiB == 0) r.Fail("sizeKiB", "is required");
}

// Reads a rebuild or check for the MP133 and MP layouts, naming drives by position. An absent type
// means a rebuild.
void ReadOperation(Reader& r, ScenarioOperation& op) {
  std::string type = "rebuild";
  r.Text("type", type, 32);
  if (type == "rebuild")
    op.kind = StepKind::kRebuild;
  else if (type == "check")
    op.kind = StepKind::kCheck;
  else if (type == "rebuildOptimal")
    op.kind = StepKind::kRebuildOptimal;
  else
    r.Fail("type", "must be \"rebuild\", \"check\" or \"rebuildOptimal\"");
  r.Int("source", op.source, 0, 3);
  r.Int("target", op.target, 0, 3);
  // -1 stands for no logical drive. A rebuild may leave it so; a check must name one.
  r.Int("logicalDrive", op.logicalDrive, -1, 7);
  r.Int("blocksDone", op.blocksDone, 0, int64_t(0xFFFFFFFF));
  if (op.kind == StepKind::kCheck && op.logicalDrive < 0)
    r.Fail("logicalDrive", "is required for a check");
}

// Classic operations refer to a logical drive and a percentage instead of two positions and a
// block count, and here a rebuild must name its logical drive as well.
void ReadClassicOperation(Reader& r, ScenarioOperation& op) {
  std::string type = "rebuild";
  r.Text("type", type, 32);
  if (type == "rebuild")
    op.kind = StepKind::kRebuild;
  else if (type == "check")
    op.kind = StepKind::kCheck;
  else
    r.Fail("type", "must be \"rebuild\" or \"check\"");
  r.Int("logicalDrive", op.logicalDrive, -1, 15);
  r.Int("progress", op.progress, 0, 100);
  if (op.logicalDrive < 0) r.Fail("logicalDrive", "is required");
}

// Reads one controller, with the generation choosing the layout of logical drives and operations.
// index is the controller's place in the file; it becomes the owner of members given as plain
// positions and part of the default serial numbers.
void ReadController(Reader& r, ScenarioController& c, size_t index, Generation generation,
                    std::string* error) {
  bool classic = generation == Generation::kClassic;
  r.Int("pciVendorId", c.pciVendorId, 0, 0xFFFF);
  r.Int("pciDeviceId", c.pciDeviceId, 0, 0xFFFF);
  r.Int("subsystemVendorId", c.subsystemVendorId, 0, 0xFFFF);
  r.Int("subsystemId", c.subsystemId, 0, 0xFFFF);
  if (r.Has("pci")) {
    auto pci = r.Ints("pci", 3, 3, 0, 255);
    // Ints gives an empty vector after a failure, so the size is tested before the three values
    // are used.
    if (pci.size() == 3) {
      if (pci[1] > 31 || pci[2] > 7)
        r.Fail("pci", "needs a device below 32 and a function below 8");
      c.pci = {uint8_t(pci[0]), uint8_t(pci[1]), uint8_t(pci[2])};
    }
  }
  if (const json* drives = r.Array("drives")) {
    std::set<int> positions;
    for (size_t i = 0; i < drives->size() && !r.failed(); ++i) {
      ScenarioDrive d;
      Reader dr((*drives)[i], At(r.where(), "drives", i), error);
      ReadDrive(dr, d);
      // Position 2 on the first controller gets "SIM0P2", which keeps default serials different
      // across controllers and positions.
      if (d.serial.empty())
        d.serial = "SIM" + std::to_string(index) + "P" + std::to_string(d.position);
      // Reported through the drive's own reader, so that the message names the entry that repeats
      // the position.
      if (!positions.insert(d.position).second) dr.Fail("position", "is used twice");
      c.drives.push_back(d);
    }
  }
  if (const json* lds = r.Array("logicalDrives")) {
    std::set<int> numbers;
    for (size_t i = 0; i < lds->size() && !r.failed(); ++i) {
      ScenarioLogicalDrive ld;
      Reader lr((*lds)[i], At(r.where(), "logicalDrives", i), error);
      // The last branch is the MP133 layout. Numbers are compared within this controller here;
      // ValidateClassic repeats the test across controllers.
      if (classic)
        ReadClassicLogicalDrive(lr, ld, int(index), error);
      else if (generation == Generation::kMp)
        ReadMpLogicalDrive(lr, ld, int(index));
      else
        ReadLogicalDrive(lr, ld);
      if (!numbers.insert(ld.number).second) lr.Fail("number", "is used twice");
      c.logicalDrives.push_back(ld);
    }
  }
  if (const json* log = r.Array("eventLog")) {
    for (const json& e : *log) {
      std::optional<Bytes> bytes;
      if (e.is_string()) bytes = FromHex(e.get<std::string>());
      // 32 digits decode to 16 bytes. The size must be exact because the copy below fills a fixed
      // array of 16.
      if (!bytes || bytes->size() != 16) {
        r.Fail("eventLog", "must hold entries of 32 hexadecimal digits");
        break;
      }
      std::array<uint8_t, 16> entry;
      std::copy(bytes->begin(), bytes->end(), entry.begin());
      c.eventLog.push_back(entry);
    }
  }
  if (const json* ops = r.Array("operations")) {
    for (size_t i = 0; i < ops->size() && !r.failed(); ++i) {
      ScenarioOperation op;
      Reader orr((*ops)[i], At(r.where(), "operations", i), error);
      if (classic)
        ReadClassicOperation(orr, op);
      else
        ReadOperation(orr, op);
      c.operations.push_back(op);
    }
  }
  // At most 1024 bytes, the size of the settings area in command 126. A shorter value is kept at
  // its own length here.
  if (const json* s = r.Get("settings")) {
    std::optional<Bytes> bytes;
    if (s->is_string()) bytes = FromHex(s->get<std::string>());
    if (!bytes || bytes->size() > 1024)
      r.Fail("settings", "must be at most 2048 hexadecimal digits");
    else
      c.settings = *bytes;
  }
}

// Reads the top-level fields. The generation comes first because the default ircd version and the
// layout of the controllers depend on it.
void ReadTop(Reader& r, Scenario& s, std::string* error) {
  std::string generation = "mp133";
  r.Text("generation", generation, 16);
  if (generation == "mp133")
    s.generation = Generation::kMp133;
  else if (generation == "mp")
    s.generation = Generation::kMp;
  else if (generation == "classic")
    s.generation = Generation::kClassic;
  else
    r.Fail("generation", "must be \"mp133\", \"mp\" or \"classic\"");
  std::string route = "chardev";
  r.Text("route", route, 16);
  if (route == "chardev")
    s.route = Route::kCharDevice;
  else if (route == "scsi")
    s.route = Route::kScsi;
  else
    r.Fail("route", "must be \"chardev\" or \"scsi\"");
  if (r.Has("driverVersion")) {
    auto v = r.Ints("driverVersion", 3, 3, 0, 0xFFFF);
    if (v.size() == 3) s.driverVersion = {uint32_t(v[0]), uint32_t(v[1]), uint32_t(v[2])};
  }
  // The MP driver is IRCD 2.x by its generation digit.
  std::string ircd = s.generation == Generation::kMp ? "2.0" : "3.0";
  r.Text("ircd", ircd, 8);
  // The length is tested first, so the three characters exist when they are read. "3.0" is stored
  // as major 3 and minor 0.
  if (ircd.size() != 3 || !isdigit(uint8_t(ircd[0])) || ircd[1] != '.' ||
      !isdigit(uint8_t(ircd[2])))
    r.Fail("ircd", "must read \"M.m\" with one digit each");
  else {
    s.ircdMajor = uint8_t(ircd[0] - '0');
    s.ircdMinor = uint8_t(ircd[2] - '0');
  }
  // An absent or null driverInfo leaves the optional empty. An object fills it even when some of
  // its fields are missing, and these keep their defaults.
  if (const json* info = r.Get("driverInfo"); info && !info->is_null()) {
    Reader ir(*info, "driverInfo", error);
    ScenarioDriverInfo di;
    auto v = ir.Ints("version", 2, 2, 0, 0xFFFF);
    if (v.size() == 2) {
      di.versionHigh = uint16_t(v[0]);
      di.versionLow = uint16_t(v[1]);
    }
    ir.Int("features", di.features, 0, int64_t(0xFFFFFFFF));
    s.driverInfo = di;
  }
  r.Text("classicNode", s.classicNode, 32);
  if (s.classicNode != "/dev/QuorIDE/qb0" && s.classicNode != "/dev/qb0")
    r.Fail("classicNode", "must be \"/dev/QuorIDE/qb0\" or \"/dev/qb0\"");
  if (r.Has("passThroughVariants")) {
    const json* v = r.Array("passThroughVariants");
    // A given list replaces the defaults instead of adding to them: ["A"] switches B off. An empty
    // list leaves both off and is refused below.
    s.passThroughA = s.passThroughB = false;
    for (size_t i = 0; v && i < v->size(); ++i) {
      const json& e = (*v)[i];
      std::string name = e.is_string() ? e.get<std::string>() : "";
      if (name == "A")
        s.passThroughA = true;
      else if (name == "B")
        s.passThroughB = true;
      else
        r.Fail("passThroughVariants", "must hold \"A\" and/or \"B\"");
    }
    if (!s.passThroughA && !s.passThroughB)
      r.Fail("passThroughVariants", "must name at least one variant");
  }
  r.Bool("badBlockLogs", s.badBlockLogs);
  r.Int("featureValue", s.featureValue, 0, 0xFFFF);
  r.Number("speed", s.speed, 0, 1e12);
  r.Int("charMajor", s.charMajor, 1, 255);
  r.Int("scsiHost", s.scsiHost, 0, 255);
  if (const json* before = r.Array("scsiBefore")) {
    for (size_t i = 0; i < before->size() && !r.failed(); ++i) {
      ScenarioScsiDevice d;
      Reader dr((*before)[i], At("", "scsiBefore", i), error);
      // Set before reading, so that an entry without a type stays a CD-ROM.
      d.type = "CD-ROM";
      dr.Text("vendor", d.vendor, 8);
      dr.Text("model", d.model, 16);
      dr.Text("type", d.type, 24);
      s.scsiBefore.push_back(d);
    }
  }
  if (const json* mtab = r.Array("mtab")) {
    for (const json& line : *mtab) {
      // A newline inside an entry would turn it into two mtab lines.
      if (!line.is_string() || line.get<std::string>().find('\n') != std::string::npos) {
        r.Fail("mtab", "must hold single lines");
        break;
      }
      s.mtab.push_back(line.get<std::string>());
    }
  }
  const json* controllers = r.Array("controllers");
  // The list is required. A null pointer counts as a failure here, and the return below then
  // protects the loop that dereferences it.
  if (!r.failed() && (!controllers || controllers->empty() || controllers->size() > 4))
    r.Fail("controllers", "must list 1 to 4 controllers");
  if (r.failed()) return;
  for (size_t i = 0; i < controllers->size() && !r.failed(); ++i) {
    ScenarioController c;
    Reader cr((*controllers)[i], At("", "controllers", i), error);
    ReadController(cr, c, i, s.generation, error);
    s.controllers.push_back(c);
  }
}

// The classic driver's cross-checks: ids and slots unique across
// controllers, members that fit, every other drive in the spare table.
void ValidateClassic(const Scenario& s, std::string* error) {
  // Both sets cover the whole file, because a classic logical drive can use drives of several
  // controllers.
  std::set<int> ids;
  std::set<ScenarioMember> used;
  for (size_t ci = 0; ci < s.controllers.size(); ++ci) {
    const ScenarioController& c = s.controllers[ci];
    for (size_t li = 0; li < c.logicalDrives.size(); ++li) {
      const ScenarioLogicalDrive& ld = c.logicalDrives[li];
      std::string where = At(At("", "controllers", ci), "logicalDrives", li);
      if (!ids.insert(ld.number).second) {
        *error = where + ".number is used by another logical drive";
        return;
      }
      size_t n = ld.members.size();
      // Kind 1 spreads its size over n slots, the others over n / 2 pairs: four slots of kind 3
      // with 160000000 KiB need 80000000 KiB on each drive. Empty slots count in n.
      uint64_t share = ld.sizeKiB / (ld.kind == 1 ? n : n / 2);
      for (const auto& m : ld.members) {
        if (!m) continue;
        std::string which = " controller " + std::to_string(m->controller) + " position " +
                            std::to_string(m->position);
        // Must come before the indexing below, since ReadClassicMembers accepts controllers 0 to 3
        // however many the file lists.
        if (size_t(m->controller) >= s.controllers.size()) {
          *error = where + ".members name a controller that does not exist";
          return;
        }
        if (!used.insert(*m).second) {
          *error = where + ".members name" + which + " a second time";
          return;
        }
        // Compares the share with listed drives only, so a member whose position has no drive
        // entry passes.
        for (const auto& d : s.controllers[size_t(m->controller)].drives)
          if (d.position == m->position && d.sizeKiB < share) {
            *error = where + " does not fit the drive at" + which;
            return;
          }
      }
    }
  }
  // A second loop over the controllers, because a drive here may be a member of a logical drive
  // listed under a later controller; used is complete only after the first loop.
  for (size_t ci = 0; ci < s.controllers.size(); ++ci) {
    const ScenarioController& c = s.controllers[ci];
    for (size_t di = 0; di < c.drives.size(); ++di) {
      const ScenarioDrive& d = c.drives[di];
      if (used.count(ScenarioMember{int(ci), d.position})) continue;
      if (d.state != 13 && d.state != 2) {
        *error = At(At("", "controllers", ci), "drives", di) +
                 ".state must be 13 or 2 for a drive in no logical drive";
        return;
      }
    }
    for (size_t oi = 0; oi < c.operations.size(); ++oi)
      if (!ids.count(c.operations[oi].logicalDrive)) {
        *error = At(At("", "controllers", ci), "operations", oi) + " names no logical drive";
        return;
      }
  }
}

// The MP driver's cross-checks: it describes controller 0 only, a drive is
// the member of one logical drive at most, and members fit their drives.
void ValidateMp(const Scenario& s, std::string* error) {
  // An absent ircd gives "2.0" for this generation, so this fails only when the file names another
  // major version.
  if (s.ircdMajor != 2) {
    *error = "ircd must be \"2.x\" for the MP driver";
    return;
  }
  for (size_t ci = 0; ci < s.controllers.size(); ++ci) {
    const ScenarioController& c = s.controllers[ci];
    std::string where = At("", "controllers", ci);
    // Further controllers are allowed as long as they have no logical drives.
    if (ci > 0 && !c.logicalDrives.empty()) {
      *error = where + ".logicalDrives: the MP driver describes controller 0 only";
      return;
    }
    std::set<int> used;
    for (size_t li = 0; li < c.logicalDrives.size(); ++li) {
      const ScenarioLogicalDrive& ld = c.logicalDrives[li];
      size_t n = ld.members.size();
      // A pair stores the full size on each drive, two pairs store half of it, and kinds 1 and 4
      // divide it by the number of members. The reader has already refused n = 0.
      uint64_t share = ld.sizeKiB / (ld.kind == 2 ? 1 : ld.kind == 3 ? n / 2 : n);
      for (const auto& m : ld.members) {
        if (!used.insert(m->position).second) {
          *error = At(where, "logicalDrives", li) + ".members name position " +
                   std::to_string(m->position) + " of another logical drive";
          return;
        }
        for (const auto& d : c.drives)
          if (d.position == m->position && d.sizeKiB < share) {
            *error = At(where, "logicalDrives", li) + " does not fit the drive at position " +
                     std::to_string(m->position);
            return;
          }
      }
    }
  }
}

// Cross-checks that need the whole file.
void Validate(const Scenario& s, std::string* error) {
  // After a failed read the shapes are not guaranteed, and the divisions and spans[0] below rely
  // on them.
  if (!error->empty()) return;
  if (s.generation == Generation::kMp) {
    std::set<std::array<uint8_t, 3>> locations;
    for (size_t ci = 0; ci < s.controllers.size(); ++ci)
      if (!locations.insert(s.controllers[ci].pci).second) {
        *error = At("", "controllers", ci) + ".pci is used by another controller";
        return;
      }
    return ValidateMp(s, error);
  }
  if (s.generation == Generation::kClassic) {
    std::set<std::array<uint8_t, 3>> locations;
    for (size_t ci = 0; ci < s.controllers.size(); ++ci)
      if (!locations.insert(s.controllers[ci].pci).second) {
        *error = At("", "controllers", ci) + ".pci is used by another controller";
        return;
      }
    return ValidateClassic(s, error);
  }
  // What remains is the MP133 generation. As for the other two, no two controllers may share a PCI
  // location.
  std::set<std::array<uint8_t, 3>> locations;
  for (size_t ci = 0; ci < s.controllers.size(); ++ci) {
    const ScenarioController& c = s.controllers[ci];
    std::string where = At("", "controllers", ci);
    if (!locations.insert(c.pci).second) {
      *error = where + ".pci is used by another controller";
      return;
    }
    std::set<int> present;
    for (const auto& d : c.drives) present.insert(d.position);
    for (size_t li = 0; li < c.logicalDrives.size(); ++li) {
      const auto& ld = c.logicalDrives[li];
      // Counts in sectors, as start does. A kind 2 drive of 79998976 KiB has a share of 159997952
      // sectors, which from start 0 fits a drive of 80000000 KiB with its 160000000 sectors.
      uint64_t share = ld.sizeKiB * 2 / (ld.kind == 1 ? ld.spans[0].size() : ld.spans.size());
      for (const auto& span : ld.spans)
        for (int p : span)
          for (const auto& d : c.drives)
            if (d.position == p && uint64_t(ld.start) + share > d.sizeKiB * 2) {
              *error = At(where, "logicalDrives", li) + " does not fit the drive at position " +
                       std::to_string(p);
              return;
            }
      // Begins empty for each logical drive, so a position may appear in two logical drives but
      // not twice in one.
      std::set<int> own;
      for (const auto& span : ld.spans)
        for (int p : span)
          if (!own.insert(p).second) {
            *error = At(where, "logicalDrives", li) + ".spans name position " + std::to_string(p) +
                     " twice";
            return;
          }
    }
    for (size_t oi = 0; oi < c.operations.size(); ++oi) {
      const auto& op = c.operations[oi];
      // Applies to checks as well as rebuilds, so source and target must suit a check too, whether
      // they were given or left at their defaults.
      if (op.source == op.target || !present.count(op.source) || !present.count(op.target)) {
        *error = At(where, "operations", oi) + " needs two different present drives";
        return;
      }
    }
  }
}

}  // namespace

// Parses with exceptions off, so that bad JSON comes back as a discarded value. j and error live
// here because the readers refer to them until ReadTop returns. A top level that is not an object
// skips ReadTop, and Validate returns at once.
Result<Scenario> ParseScenario(const std::string& jsonText) {
  json j = json::parse(jsonText, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return Status::Error("scenario is not valid JSON");
  Scenario s;
  std::string error;
  Reader top(j, "", &error);
  if (error.empty()) ReadTop(top, s, &error);
  Validate(s, &error);
  if (!error.empty()) return Status::Error("scenario: " + error);
  return s;
}

Result<Scenario> LoadScenarioFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Status::Error("cannot read scenario file " + path);
  std::ostringstream text;
  text << in.rdbuf();
  // The limit is 4 MiB, tested after the whole file has been read into memory and before it is
  // parsed.
  if (text.str().size() > (4u << 20))
    return Status::Error("scenario file " + path + " is too large");
  return ParseScenario(text.str());
}

}  // namespace orvik::sim
