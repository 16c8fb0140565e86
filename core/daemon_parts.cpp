#include "core/daemon_parts.h"

namespace orvik {

DaemonParts::DaemonParts(Env& env, MessageLog& log, AlertCenter* alerts,
                         std::function<void(int status)> requestExit)
    : env_(env),
      log_(log),
      events_(env.clock()),
      activityLog_(env.paths(), &log_, env.clock()),
      database_(flags_),
      driver_(env, log_, flags_),
      settingsHooks_(driver_, &activityLog_),
      settings_(env.paths(), log_, flags_, settingsHooks_, &events_),
      builder_(database_, driver_, flags_),
      handlerContext_{
          database_,     driver_, settings_, activityLog_, events_, driver_.eventLogCache(),
          progressLock_, flags_,  log_,      env_,         alerts},
      handlerGroups_(handlerContext_) {
  driver_.Connect(WireDriverServices(database_, events_, activityLog_, progressLock_, &settings_,
                                     std::move(requestExit)));
  driver_.SetDatabaseBuilder(&builder_);
}

}  // namespace orvik
