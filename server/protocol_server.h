// The whole management-protocol side of the daemon in one object: settings,
// client registry, request front, dispatcher, sockets, the two timers and
// the main loop, all on the clock of options.server. The daemon adds the nine handler groups in
// order, opens the listen socket and runs the loop; the poll cycle reaches the registry
// (MarkClientsChanged) and the refresh timer from here.
#pragma once

#include "common/daemon_flags.h"
#include "log/message_log.h"
#include "platform/paths.h"
#include "server/client_registry.h"
#include "server/dispatcher.h"
#include "server/main_loop.h"
#include "server/message_server.h"
#include "server/poll_timer.h"
#include "server/request_front.h"
#include "server/server_settings.h"

namespace orvik {

struct ProtocolServerOptions {
  ServerOptions server;
  Dispatcher::Options dispatcher;
};

class ProtocolServer {
 public:
  ProtocolServer(MessageLog& log, DaemonFlags& flags, const ServerSettings& settings,
                 ProtocolServerOptions options = {});
  ProtocolServer(const ProtocolServer&) = delete;
  ProtocolServer& operator=(const ProtocolServer&) = delete;

  // "/etc/ClientPort.dat" below the root; each ignored line is logged as a
  // WARNING.
  static ServerSettings LoadSettings(const Paths& paths, MessageLog& log);

  // Handler groups, tried in the order added.
  void AddGroup(RequestGroup& group) { dispatcher_.AddGroup(group); }
  // Before Run: the poll interval, the poll cycle and the stop test. A stop
  // also ends the wait for the first database build.
  void SetHooks(MainLoopHooks hooks);
  void AddWakeDescriptor(int fd) { loop_.AddWakeDescriptor(fd); }

  // 0, or -1 / -2 / -3 (socket / bind / listen failed; texts on stderr).
  int OpenListenSocket() { return server_.OpenListenSocket(); }
  uint16_t port() const { return server_.port(); }
  void Run() { loop_.Run(); }
  // From any thread.
  void Stop() { loop_.Stop(); }
  // Closes the listen socket and every connection.
  void Close() { server_.Close(); }

  const ServerSettings& settings() const { return settings_; }
  ClientRegistry& registry() { return registry_; }
  Dispatcher& dispatcher() { return dispatcher_; }
  PollTimer& pollTimer() { return pollTimer_; }
  RefreshTimer& refreshTimer() { return refreshTimer_; }
  MessageServer& server() { return server_; }
  MainLoop& mainLoop() { return loop_; }

 private:
  ServerSettings settings_;
  ClientRegistry registry_;
  Dispatcher dispatcher_;
  RequestFront front_;
  MessageServer server_;
  PollTimer pollTimer_;
  RefreshTimer refreshTimer_;
  MainLoopHooks hooks_;
  MainLoop loop_;
};

}  // namespace orvik
