// For tests: the daemon's driver side with the classic backend against the
// simulated classic driver, in-process, below a temporary root. Both the
// simulator and the backend follow one hand-moved clock. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/daemon_flags.h"
#include "database/config_database.h"
#include "driver/classic/classic_backend.h"
#include "driver/database_builder.h"
#include "driver/driver_facade.h"
#include "driver/testing/drive_poll.h"
#include "driver/testing/driver_side_bed.h"
#include "log/activity_log.h"
#include "log/event_ring.h"
#include "log/message_log.h"
#include "log/operation_events.h"
#include "platform/env.h"
#include "sim/sim_clock.h"
#include "sim/simulator.h"
#include "tests/harness/harness.h"
#include "tests/harness/manual_clock.h"

namespace orvik::test {

// Counts the programs the daemon side runs (none is expected of it here).
class CountingSystem final : public SystemServices {
 public:
  // The counter belongs to the bed and is held by reference, so it must outlive this object, which
  // Env owns.
  CountingSystem(std::unique_ptr<SystemServices> real, int& programs)
      : real_(std::move(real)), programs_(programs) {}
  void OpenSyslog(const std::string& ident) override { real_->OpenSyslog(ident); }
  void Syslog(int priority, const std::string& text) override { real_->Syslog(priority, text); }
  void Wall(const std::string& text) override { real_->Wall(text); }
  int RunProgram(const std::vector<std::string>& argv) override {
    // The program is still run; the count comes on top.
    ++programs_;
    return real_->RunProgram(argv);
  }

 private:
  std::unique_ptr<SystemServices> real_;
  int& programs_;
};

class ClassicBed : public DriverSideBed {
 public:
  bool Start(const std::string& scenario) {
    return Started(sim::Simulator::FromFile(SourcePath("sim/scenarios/" + scenario),
                                            sim::SimulatorOptions{&clock_}));
  }
  bool StartJson(const std::string& json) {
    return Started(sim::Simulator::FromJson(json, sim::SimulatorOptions{&clock_}));
  }

  // Takes the result of either loader by value, so that the simulator can be moved out of it. A
  // false return has already recorded a test failure, and the bed must not be used after it.
  template <typename Loaded>
  bool Started(Loaded loaded) {
    if (!loaded.ok()) {
      ADD_FAILURE() << loaded.message();
      return false;
    }
    sim_ = std::move(loaded.value());
    // The simulator has to be running first, because the device made below is given its socket
    // path.
    if (!sim_->Start(root_.path()).ok()) {
      ADD_FAILURE() << "simulator did not start";
      return false;
    }
    ConnectDriverSide(std::make_unique<Env>(
        Paths(root_.path()), MakeSimLinkDriverDevice(sim_->socketPath()),
        std::make_unique<CountingSystem>(
            MakeSystemServices("file:" + (root_ / "wall"), "file:" + (root_ / "syslog")),
            programsRun_),
        clock_));
    // The builder needs the facade that ConnectDriverSide made, and the facade is then given the
    // builder, so the two can only be joined in this order.
    builder_ = std::make_unique<DatabaseBuilder>(db_, *facade_, flags_);
    facade_->SetDatabaseBuilder(builder_.get());
    if (!dynamic_cast<ClassicBackend*>(&facade_->backendOf(DRIVER_KIND_LINUX))) {
      ADD_FAILURE() << "the classic row has no classic backend";
      return false;
    }
    return true;
  }
  int DetectAndBuild() {
    // A wrong driver kind gives -100, so a test that expects 0 fails without a build being tried.
    if (facade_->DetectDriver() != DRIVER_KIND_LINUX) return -100;
    return builder_->RunFirstBuild().code();
  }
  // One poll cycle's driver steps as the monitor takes them: drive states
  // (a rescan when asked), then every logical drive's state.
  void Poll() {
    // The changed drives are dropped here; a test that needs the list calls PollDrives itself.
    std::vector<PhysicalDriveRecord*> changed;
    bool refresh = false;
    test::PollDrives(*facade_, &changed, &refresh);
    // The rescan comes before the loop because it may change the records the loop walks over.
    if (refresh) builder_->RefreshDatabase();
    for (LogicalDriveRecord& ld : db_.logicalDriveList)
      facade_->RefreshLogicalDriveState(ld, false);
  }
  void Run(const std::vector<std::string>& args) {
    auto r = sim_->Control(args);
    // A fatal assertion leaves only this function. The test fails but carries on with its next
    // line.
    ASSERT_TRUE(r.ok) << args[0] << ": " << r.text;
  }

  // Start may have failed halfway, hence the null checks. The driver is closed while the simulator
  // can still answer. The clock is a member of this class and dies before the base class's
  // members, so those that use it are reset here by hand.
  ~ClassicBed() {
    if (facade_) facade_->CloseDriver();
    facade_.reset();
    if (sim_) sim_->Stop();
    // What reads the clock goes before it does.
    activityLog_.reset();
    log_.reset();
    env_.reset();
  }

  std::string LogText() const {
    // No log file yet reads as an empty log, so Logged is false rather than an error.
    return FileExists(root_ / "var/log/Orvik.log") ? ReadFile(root_ / "var/log/Orvik.log") : "";
  }
  bool Logged(const std::string& text) const { return LogText().find(text) != std::string::npos; }
  size_t CountLogged(const std::string& text) const {
    const std::string log = LogText();
    size_t n = 0;
    // Moving on by one character also counts overlapping matches: "aa" is found twice in "aaa".
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  std::string WallText() const {
    return FileExists(root_ / "wall") ? ReadFile(root_ / "wall") : "";
  }
  // The events posted so far, oldest first, as type and b1..b10.
  std::vector<EventBody> Events() const {
    std::vector<EventBody> out;
    // Event numbers start at 1 and run up to the counter. A number for which the ring returns no
    // event is skipped, so the result can be shorter than the counter.
    for (uint32_t n = 1; n <= events_.eventCounter(); ++n)
      if (auto e = events_.GetEvent(n)) out.push_back(e->body);
    return out;
  }
  PhysicalDriveRecord* At(uint32_t position, uint32_t controller = 0) {
    // The position packs two numbers, the lowest bit being the second: position 2 gives 1 and 0,
    // position 3 gives 1 and 1.
    return db_.FindPhysicalDrive(controller, position >> 1, position & 1);
  }
  LogicalDriveRecord* Ld(uint32_t number) { return db_.FindLogicalDrive(number); }

  // Declared before the simulator, which holds a pointer to it, so that it is destroyed after it.
  ManualClock clock_;
  std::unique_ptr<sim::Simulator> sim_;
  std::unique_ptr<DatabaseBuilder> builder_;
  int programsRun_ = 0;
};

}  // namespace orvik::test
