/*
 * Sends replies without blocking and keeps what the socket does not take. Write sends directly
 * while nothing is queued and otherwise appends through Queue; Flush later drains out_, where
 * outOffset_ marks how much has already gone. NextDeadline derives the time limit from the start
 * of the frame and the last output progress.
 */
#include "server/connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvik {

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

void Connection::Queue(const uint8_t* data, size_t size, SteadyTime now) {
  // Only a queue that was empty restarts the output clock. Adding to a backlog leaves it alone, so
  // new replies do not extend the time of a peer that reads nothing.
  if (pendingOutput() == 0) {
    out_.clear();
    outOffset_ = 0;
    outputProgress_ = now;
  }
  out_.insert(out_.end(), data, data + size);
}

Connection::FlushResult Connection::Write(const uint8_t* data, size_t size, int32_t packetNumber,
                                          SteadyTime now) {
  lastPacket_ = packetNumber;
  // Sending now would put these bytes ahead of older ones still queued.
  if (pendingOutput() > 0) {
    Queue(data, size, now);
    return FlushResult::kPartial;
  }
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = ::send(fd_, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return FlushResult::kFailed;
    }
    sent += size_t(n);
  }
  if (sent == size) return FlushResult::kDone;
  Queue(data + sent, size - sent, now);
  return FlushResult::kPartial;
}

bool Connection::NextDeadline(std::chrono::milliseconds limit, SteadyTime& at) const {
  bool any = false;
  // Once closing, an unfinished input frame no longer sets a deadline; only the output does.
  if (!input_.empty() && !closing_) {
    at = frameStart_ + limit;
    any = true;
  }
  if (pendingOutput() > 0) {
    SteadyTime t = outputProgress_ + limit;
    if (!any || t < at) at = t;
    any = true;
  }
  return any;
}

Connection::FlushResult Connection::Flush(SteadyTime now) {
  while (pendingOutput() > 0) {
    ssize_t n = ::send(fd_, out_.data() + outOffset_, pendingOutput(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return FlushResult::kFailed;
    }
    outOffset_ += size_t(n);
    outputProgress_ = now;
  }
  if (pendingOutput() == 0) {
    // A slow reader's backlog is not kept once it has drained.
    Bytes().swap(out_);
    outOffset_ = 0;
    return FlushResult::kDone;
  }
  // Keep the buffer from growing at the front while a slow reader drains it.
  if (outOffset_ > (64u << 10) && outOffset_ * 2 > out_.size()) {
    // More than half has been sent, so fewer bytes move than are dropped: with 100 KiB of 150 KiB
    // sent, 50 KiB move.
    out_.erase(out_.begin(), out_.begin() + std::ptrdiff_t(outOffset_));
    outOffset_ = 0;
  }
  return FlushResult::kPartial;
}

}  // namespace orvik
