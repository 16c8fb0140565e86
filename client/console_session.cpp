/*
 * Turns parameter words into request bytes and passes them through AskData, which alone reads and
 * sets the sticky failure. Text and Word build on Ask and reduce the answer to a string or a
 * number.
 */
#include "client/console_session.h"

#include "server/request_front.h"

namespace orvik {

Answer ConsoleSession::Ask(int32_t functionCode, std::initializer_list<int32_t> words) {
  Bytes data(words.size() * 4);
  size_t off = 0;
  for (int32_t w : words) {
    StoreU32(data.data() + off, uint32_t(w));
    off += 4;
  }
  return AskData(functionCode, data);
}

Answer ConsoleSession::AskData(int32_t functionCode, std::span<const uint8_t> data) {
  if (failure_ != ClientStatus::kOk) {
    Answer a;
    a.transport = failure_;
    return a;
  }
  Answer a = channel_.Ask(functionCode, data);
  // An answer that was delivered but is not ok() leaves failure_ alone, so later requests still go
  // out.
  if (!a.delivered()) failure_ = a.transport;
  return a;
}

std::string ConsoleSession::Text(int32_t functionCode, std::initializer_list<int32_t> words) {
  Answer a = Ask(functionCode, words);
  return a.ok() ? a.Text() : std::string();
}

std::optional<int32_t> ConsoleSession::Word(int32_t functionCode,
                                            std::initializer_list<int32_t> words) {
  return Ask(functionCode, words).Word();
}

std::optional<bool> ConsoleSession::ConfigurationChanged() {
  std::optional<int32_t> upToDate = Word(kChangeQuery);
  if (!upToDate) return std::nullopt;
  // The word tells whether the asker is up to date, so 0 becomes true.
  return *upToDate == 0;
}

}  // namespace orvik
