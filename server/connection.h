// One client connection: the frame in progress and the replies the socket
// has not taken yet. Everything here is non-blocking. An idle connection
// holds neither a message buffer nor an output buffer.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "common/bytes.h"
#include "common/clock.h"
#include "server/client_registry.h"
#include "server/frame_assembler.h"

namespace orvik {

class Connection {
 public:
  Connection(int fd, const sockaddr_in& peer) : fd_(fd), peer_(peer) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int fd() const { return fd_; }
  const sockaddr_in& peer() const { return peer_; }

  FrameAssembler& input() { return input_; }
  const FrameAssembler& input() const { return input_; }
  // When the first byte of the frame in progress arrived.
  SteadyTime frameStart() const { return frameStart_; }
  void set_frameStart(SteadyTime t) { frameStart_ = t; }

  enum class FlushResult { kDone, kPartial, kFailed };
  // Sends at once what the socket takes when nothing is queued before it,
  // and queues the rest; `packetNumber` names the bytes in a send-error
  // message. Never raises SIGPIPE.
  FlushResult Write(const uint8_t* data, size_t size, int32_t packetNumber, SteadyTime now);
  // Sends what the socket takes of the queued output.
  FlushResult Flush(SteadyTime now);
  size_t pendingOutput() const { return out_.size() - outOffset_; }
  // The output deadline counts from `now` (after a request that took long).
  void set_outputProgress(SteadyTime now) { outputProgress_ = now; }
  int32_t lastPacket() const { return lastPacket_; }

  // Finished once the queued output has gone (the stream is out of step or
  // has ended).
  bool closing() const { return closing_; }
  void set_closing() { closing_ = true; }
  // To be closed at the end of the iteration.
  bool dead() const { return dead_; }
  void set_dead() { dead_ = true; }

  // The nearest of its frame and output deadlines, if it has one.
  bool NextDeadline(std::chrono::milliseconds limit, SteadyTime& at) const;

  // Bookkeeping of the server: the events it waits for, the deadline under
  // which it is filed, and whose connection it is for the per-owner cap.
  uint32_t waitingFor = 0;
  bool filed = false;
  bool countedForOwner = false;
  bool rootPeer = false;  // root's socket on loopback: may send root-only requests
  SteadyTime filedAt{};
  uint64_t ownerKey = 0;
  // The registry entry of the client this connection served last.
  RememberedClient client;

 private:
  void Queue(const uint8_t* data, size_t size, SteadyTime now);

  int fd_;
  sockaddr_in peer_;
  FrameAssembler input_;
  SteadyTime frameStart_{};
  Bytes out_;
  size_t outOffset_ = 0;
  SteadyTime outputProgress_{};
  int32_t lastPacket_ = 0;
  bool closing_ = false;
  bool dead_ = false;
};

}  // namespace orvik
