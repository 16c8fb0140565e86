// Bad requests get a failed ioctl and change nothing; several threads on
// their own connections are served at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/driver_device.h"
#include "platform/sim_link_codec.h"
#include "sim/testing/sim_test_util.h"

namespace orvik::sim::testing {
namespace {

TEST(MalformedRequestTest, AnsweredAsFailedIoctlAndBufferLeftAlone) {
  // Valid as it stands: 62 bytes before the payload plus 118 of payload, 180 in all. The cases
  // made from it by with or cut spoil one thing each, so the error can only come from that.
  Bytes good = CharRequest(14, 0, 118);
  // Takes the buffer by value, so the shared good request stays unchanged for the next case.
  auto with = [](Bytes b, size_t off, uint8_t v) {
    b[off] = v;
    return b;
  };
  auto cut = [](Bytes b, size_t n) {
    b.resize(n);
    return b;
  };
  struct Case {
    const char* name;
    Bytes buffer;
    unsigned long request;
    // ENOTTY means that the device refused the ioctl code; EINVAL means that the code was accepted
    // but the frame inside was not.
    int error;
  } cases[] = {
      {"unknown ioctl", good, 0x1234, ENOTTY},
      {"pass-through code on the control device", PassRequest(14, 118), 1, ENOTTY},
      {"bad signature", with(good, 12, 'X'), 0x40046D01, EINVAL},
      {"marker word not 1", with(good, 8, 2), 0x40046D01, EINVAL},
      {"header length not 20", with(good, 42, 21), 0x40046D01, EINVAL},
      {"unknown command code", CharRequest(99, 0, 8), 0x40046D01, EINVAL},
      {"lengths of no table row", CharRequest(14, 0, 117), 0x40046D01, EINVAL},
      {"buffer shorter than its lengths", cut(good, 100), 0x40046D01, EINVAL},
      {"buffer shorter than the frame", cut(good, 20), 0x40046D01, EINVAL},
      {"empty buffer", Bytes{}, 0x40046D01, EINVAL},
      {"config sector sub-code 2", CharRequest(125, 516, 516, U32s({516 | (2u << 16)}, 516)),
       0x40046D01, EINVAL},
      {"lengths beyond any payload", CharRequest(127, 5000, 0), 0x40046D01, EINVAL},
  };
  for (const Case& c : cases) {
    // A new simulator for each case keeps one bad request from affecting the next.
    SimFixture f;
    Bytes buffer = c.buffer;
    int error = 0;
    EXPECT_EQ(f.Ioctl(buffer, c.request, -1, &error), -1) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    // Replies are written in place, so an unchanged buffer shows that no part of an answer was
    // written before the request was refused.
    EXPECT_EQ(buffer, c.buffer) << c.name;
  }
  SimFixture f;
  Bytes b = good;
  int error = 0;
  // The request itself is valid here; only the handle was never opened, and that alone gives
  // EBADF.
  EXPECT_EQ(f.Ioctl(b, 0x40046D01, 12345, &error), -1);
  EXPECT_EQ(error, EBADF);
}

TEST(MalformedRequestTest, RoutesRefuseTheOtherForm) {
  SimFixture chardev;
  // Disks open under either route, so the refusal has to come from the ioctl and not from the
  // open.
  int disk = chardev.Open("/dev/sda");
  ASSERT_GE(disk, 0);
  Bytes pass = PassRequest(14, 118);
  int error = 0;
  EXPECT_EQ(chardev.Ioctl(pass, 1, disk, &error), -1);
  EXPECT_EQ(error, EINVAL);
  EXPECT_LT(chardev.Open("/dev/sdb", &error), 0);
  EXPECT_EQ(error, ENOENT);

  SimFixture scsi("scsi_route.json");
  EXPECT_LT(scsi.Open("/dev/quoridedev", &error), 0);
  EXPECT_EQ(error, ENOENT);
  int sda = scsi.Open("/dev/sda");
  Bytes charForm = CharRequest(14, 0, 118);
  // The same disk gives ENOTTY for the character-device code but EINVAL for a pass-through request
  // under the wrong route, as above.
  EXPECT_EQ(scsi.Ioctl(charForm, 0x40046D01, sda, &error), -1);
  EXPECT_EQ(error, ENOTTY);
  Bytes ok = PassRequest(14, 118);
  EXPECT_EQ(scsi.Ioctl(ok, 1, sda), 0);

  SimFixture cdrom("cdrom_first.json");
  EXPECT_GE(cdrom.Open("/dev/sdb"), 0);  // two disks behind the CD-ROM: sda, sdb
  EXPECT_LT(cdrom.Open("/dev/sdc"), 0);
}

TEST(MalformedRequestTest, GarbageFramesOnTheSocketGetAnErrorReply) {
  TempDir root;
  auto sim = Simulator::FromFile(ScenarioPath("default.json"));
  ASSERT_TRUE(sim.ok());
  ASSERT_TRUE(sim.value()->Start(root.path()).ok());
  int fd = simlink::ConnectUnix(sim.value()->socketPath());
  ASSERT_GE(fd, 0);
  // The frame around these four bytes is well formed and only its body can't be decoded. The
  // stream therefore stays in step, and the same socket can carry a proper request afterwards.
  Bytes garbage = {9, 1, 2, 3};
  ASSERT_TRUE(simlink::WriteFrame(fd, garbage));
  Bytes body;
  ASSERT_TRUE(simlink::ReadFrame(fd, body));
  auto reply = simlink::DecodeReply(body);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result, -1);
  // The connection still serves.
  simlink::Request r;
  r.op = simlink::Op::kOpen;
  r.path = "/dev/quoridedev";
  ASSERT_TRUE(simlink::WriteFrame(fd, simlink::EncodeRequest(r)));
  ASSERT_TRUE(simlink::ReadFrame(fd, body));
  EXPECT_GE(simlink::DecodeReply(body)->result, 0);
  ::close(fd);
  sim.value()->Stop();
}

// A buffer whose caller leaves once the request has been sent.
class LeavingBuffer final : public CallerBuffer {
 public:
  // Keeps a reference, not a copy, so b must outlive this object and the test can see whether the
  // answer reached it.
  explicit LeavingBuffer(Bytes& b) : b_(b) {}
  size_t size() const override { return b_.size(); }
  int uses = 0;

 private:
  // The first use lends the bytes for sending; each later one returns false without calling f, as
  // if the caller had gone. Refused uses are counted too.
  bool UseWith(void (*f)(void*, std::span<uint8_t>), void* context) override {
    if (uses++ > 0) return false;
    f(context, b_);
    return true;
  }
  Bytes& b_;
};

TEST(CallerBufferTest, AnswerToACallerWhoLeftIsDroppedAndTheLinkStaysInStep) {
  TempDir root;
  auto sim = Simulator::FromFile(ScenarioPath("default.json"));
  ASSERT_TRUE(sim.ok());
  ASSERT_TRUE(sim.value()->Start(root.path()).ok());
  auto device = MakeSimLinkDriverDevice(sim.value()->socketPath());
  DeviceOpenResult open = device->Open("/dev/quoridedev", 0);
  ASSERT_GE(open.handle, 0);
  // Larger than a socket's buffer: most of it is sent after the caller's
  // buffer was let go.
  for (size_t size : {size_t(118 + 62), size_t(4) << 20}) {
    Bytes status = CharRequest(14, 0, 118);
    status.resize(size);
    const Bytes sent = status;
    LeavingBuffer leaving(status);
    device->IoctlFor(open.handle, 0x40046D01, leaving);
    EXPECT_EQ(status, sent) << size;
    // One use to take the request and one refused use to deliver the answer. The count is the same
    // at 4 MiB, so the request is not fetched from the caller piece by piece.
    EXPECT_EQ(leaving.uses, 2) << size;
    // The same with the caller staying: the answer arrives in many reads.
    Bytes stays = sent;
    device->Ioctl(open.handle, 0x40046D01, stays.data(), stays.size());
    // A normal request on the same handle. If bytes of the dropped answer were still waiting on
    // the link, they would be read as this reply and the checks below would fail.
    Bytes again = CharRequest(14, 0, 118);
    ASSERT_EQ(device->Ioctl(open.handle, 0x40046D01, again.data(), again.size()).result, 0) << size;
    EXPECT_EQ(again[62 + 98], 0x0F) << size;
  }
  sim.value()->Stop();
}

TEST(ConcurrencyTest, ThreadsOnTheDaemonsLinkAreServedTogether) {
  TempDir root;
  auto sim = Simulator::FromFile(ScenarioPath("default.json"));
  ASSERT_TRUE(sim.ok());
  ASSERT_TRUE(sim.value()->Start(root.path()).ok());
  auto device = MakeSimLinkDriverDevice(sim.value()->socketPath());
  DeviceOpenResult open = device->Open("/dev/quoridedev", 0);
  ASSERT_GE(open.handle, 0);

  // 8 threads of 50 rounds make 400 rounds, all through one device and one handle.
  constexpr int kThreads = 8, kRounds = 50;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Alternate a read and a changing command, each checked on its own.
        Bytes status = CharRequest(14, 0, 118);
        bool ok =
            device->Ioctl(open.handle, 0x40046D01, status.data(), status.size()).result == 0 &&
            status[62 + 98] == 0x0F;
        // With t % 4, two threads share each drive position. The reply echoes the position, so an
        // answer delivered to a thread asking about another drive is caught.
        Bytes errors = CharRequest(4, 515, 515, U32s({uint32_t(t % 4)}));
        ok = ok &&
             device->Ioctl(open.handle, 0x40046D01, errors.data(), errors.size()).result == 0 &&
             Get32(errors, 62) == uint32_t(t % 4);
        if (ok) ++good;
      }
    });
  }
  // All threads must be joined before good and the counters are read, or late rounds would be
  // missed.
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), kThreads * kRounds);
  sim.value()->WithWorld([](World& w) {
    // Exactly 400 for each code: a lost request would lower the count and one sent twice would
    // raise it.
    EXPECT_EQ(w.counters().perCode.at(14), uint64_t(kThreads * kRounds));
    EXPECT_EQ(w.counters().perCode.at(4), uint64_t(kThreads * kRounds));
  });
  // The handle is closed while the simulator is still there to answer, then the link is dropped,
  // and the simulator stops last.
  device->Close(open.handle);
  device.reset();
  sim.value()->Stop();
}

}  // namespace
}  // namespace orvik::sim::testing
