/*
 * Opens one channel and session on first use, keeps them for the run, and turns failures into
 * error text, an exit status and, with --json, a document. Session() remembers a failed open, so
 * later calls return null without connecting or printing again, until Reconnect() succeeds.
 * Printing any document sets a flag that Finish() reads to decide whether the last error still
 * needs one.
 */
#include "client/console_context.h"

#include "client/json_document.h"

namespace orvik {

ConsoleSession* CommandContext::Session() {
  if (session_) return session_.get();
  if (failed_) return nullptr;
  channel_ = connect_(options.endpoint, options.timeout, openError_);
  if (!channel_) {
    failed_ = true;
    Fail(kExitUnreachable, openError_.message);
    return nullptr;
  }
  session_ = std::make_unique<ConsoleSession>(*channel_);
  return session_.get();
}

ConsoleSession* CommandContext::Reconnect(OpenError& error) {
  // The session was built on *channel_, so it has to go before the channel does.
  session_.reset();
  channel_.reset();
  error = OpenError{};
  channel_ = connect_(options.endpoint, options.timeout, error);
  if (!channel_) return nullptr;
  failed_ = false;
  session_ = std::make_unique<ConsoleSession>(*channel_);
  return session_.get();
}

int CommandContext::LostDaemon() {
  const ClientStatus s = session_ ? session_->failure() : ClientStatus::kNotConnected;
  return Fail(kExitUnreachable,
              DescribeTransportFailure(s, options.endpoint, 0, options.timeout, false));
}

int CommandContext::Fail(int status, const std::string& text) {
  err << "orvikctl: " << text << "\n";
  err.flush();
  lastError_ = text;
  // Printing here sets printedDocument_, so Finish() adds no second error document.
  if (options.json && streaming) PrintDocument(Json{{"ok", false}, {"message", text}}, status, -1);
  return status;
}

void CommandContext::PrintDocument(const Json& body, int exitStatus, int indent) {
  out << JsonText(JsonDocument(*this, body, exitStatus), indent) << "\n";
  out.flush();
  printedDocument_ = true;
}

void CommandContext::PrintLine(const Json& j) {
  out << JsonText(j, -1) << "\n";
  printedDocument_ = true;
}

int CommandContext::Finish(int status) {
  if (options.json && !printedDocument_)
    PrintDocument(Json{{"ok", status == kExitOk}, {"message", lastError_}}, status);
  return status;
}

}  // namespace orvik
