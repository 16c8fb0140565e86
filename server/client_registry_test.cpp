#include "server/client_registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "server/reply_builders.h"
#include "server/request_front.h"
#include "server/testing/stub_groups.h"
#include "tests/harness/harness.h"

namespace orvik {
namespace {

ClientId Id(uint8_t b) {
  ClientId id{};
  id.fill(b);
  return id;
}

class ClientRegistryTest : public ::testing::Test {
 protected:
  ClientRegistryTest()
      : env_(EnvSettings{root_.path(), "", "", "file:" + root_ / "syslog"}), log_(env_) {}
  size_t LogLines(const std::string& part) {
    size_t n = 0;
    // Adds 0 or 1 per line, so a line that holds the text twice still counts once.
    for (const std::string& l : test::ReadLines(root_ / "var/log/Orvik.log"))
      n += l.find(part) != std::string::npos;
    return n;
  }

  // The order of declaration matters: env_ is built from root_'s path and log_ from env_.
  test::TempRoot root_;
  Env env_;
  MessageLog log_;
  DaemonFlags flags_;
};

TEST_F(ClientRegistryTest, AFullRegistryDropsTheLeastRecentlyUsedAndSaysSoRateLimited) {
  ClientRegistry r(flags_, &log_, 3);
  r.RegisterClient(1, Id(1));
  r.RegisterClient(2, Id(2));
  r.RegisterClient(3, Id(3));
  ASSERT_NE(r.FindClient(1, Id(1)), nullptr);  // 2 is now the least recently used
  r.RegisterClient(3, Id(3));                  // so is registering again
  // Handles 1 and 3 have both been used since 2 was, so 2 makes room for 4 and 1, 3 and 4 remain.
  r.RegisterClient(4, Id(4));
  EXPECT_EQ(r.size(), 3u);
  EXPECT_EQ(r.FindClient(2, Id(2)), nullptr);
  for (int32_t kept : {1, 3, 4}) EXPECT_NE(r.FindClient(kept, Id(uint8_t(kept))), nullptr);
  EXPECT_EQ(LogLines("(WARNING) : Client registry full (3 clients): the least recently used "
                     "client, handle 2, was dropped"),
            1u);
  // Ten new clients each push one out of the full registry: 1 + 10 = 11 evictions, all within the
  // default ten-second log window unless the test stalls.
  for (int32_t h = 10; h < 20; ++h) r.RegisterClient(h, Id(uint8_t(h)));
  EXPECT_EQ(r.evictions(), 11u);
  EXPECT_EQ(LogLines("Client registry full"), 1u) << "one line per window";
}

TEST_F(ClientRegistryTest, AChangeReachesEveryClientOnceWhateverItsPlace) {
  ClientRegistry r(flags_);
  // The id wraps at 256, so handles 5 and 261 share one id and differ only by handle.
  for (int32_t h = 0; h < 1000; ++h) r.RegisterClient(h, Id(uint8_t(h)));
  r.RegisterClient(5, Id(6));  // same handle, other id: another client
  EXPECT_EQ(r.size(), 1001u);
  flags_.configChanged = true;
  r.MarkClientsChanged();
  EXPECT_FALSE(flags_.configChanged);
  for (const ClientEntry& e : r.entries()) EXPECT_FALSE(e.upToDate);
  ClientEntry* last = r.FindClient(999, Id(uint8_t(999)));
  ASSERT_NE(last, nullptr);
  EXPECT_FALSE(last->upToDate);
  // Written through the pointer into the registry's own entry; the next lookup must show it.
  last->upToDate = true;
  EXPECT_TRUE(r.FindClient(999, Id(uint8_t(999)))->upToDate);
  r.MarkClientsChanged();
  EXPECT_FALSE(r.FindClient(999, Id(uint8_t(999)))->upToDate) << "a second change";
  r.RegisterClient(2000, Id(1));
  EXPECT_TRUE(r.FindClient(2000, Id(1))->upToDate) << "a new client starts up to date";
  EXPECT_TRUE(r.UnregisterClient(5, Id(6)));
  EXPECT_FALSE(r.UnregisterClient(5, Id(6)));
  EXPECT_NE(r.FindClient(5, Id(5)), nullptr);
}

TEST_F(ClientRegistryTest, ADroppedClientIsAskedToRegisterAgain) {
  ClientRegistry r(flags_, &log_, 1);
  Dispatcher dispatcher(flags_);
  test::StubGroups groups;
  groups.AddTo(dispatcher);
  flags_.databaseReady = true;
  RequestFront front(r, dispatcher);
  auto ask = [&](int32_t code, int32_t handle) {
    Message request;
    request.header.functionCode = code;
    request.header.source = handle;
    Message reply;
    EXPECT_TRUE(front.HandleRequest(request, reply));
    return reply;
  };
  ask(kRegisterClient, 1);
  EXPECT_EQ(ask(106, 1).header.status, 0);
  ask(kRegisterClient, 2);
  Message dropped = ask(106, 1);
  EXPECT_EQ(dropped.header.status, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(dropped.data.data())),
            "ERROR : Register the client first");
}

}  // namespace
}  // namespace orvik

namespace orvik {
namespace {

// What a connection remembers is never taken for a client the registry no
// longer holds under that (handle, client id).
TEST(RememberedClient, IsNotUsedOnceItsEntryIsGoneOrAnotherHandleAsks) {
  struct Case {
    const char* name;
    // Applied after handle 5 with id 5 was found once through the memo.
    std::function<void(ClientRegistry&)> change;
    int32_t askedHandle;
    bool found;
  };
  const Case cases[] = {
      {"nothing changed", [](ClientRegistry&) {}, 5, true},
      {"unregistered", [](ClientRegistry& r) { r.UnregisterClient(5, Id(5)); }, 5, false},
      {"re-registered with another handle",
       [](ClientRegistry& r) {
         r.UnregisterClient(5, Id(5));
         r.RegisterClient(6, Id(5));
       },
       5, false},
      {"asked with the new handle",
       [](ClientRegistry& r) {
         r.UnregisterClient(5, Id(5));
         r.RegisterClient(6, Id(5));
       },
       6, true},
      {"evicted", [](ClientRegistry& r) { r.RegisterClient(9, Id(9)); }, 5, false},
      {"unregistered and registered again",
       [](ClientRegistry& r) {
         r.UnregisterClient(5, Id(5));
         r.RegisterClient(5, Id(5));
       },
       5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DaemonFlags flags;
    ClientRegistry r(flags, nullptr, 2);
    r.RegisterClient(5, Id(5));
    r.RegisterClient(7, Id(7));
    RememberedClient memo;
    ASSERT_NE(r.FindClient(5, Id(5), memo), nullptr);
    r.FindClient(7, Id(7));  // 5 is now the least recently used
    c.change(r);
    ClientEntry* e = r.FindClient(c.askedHandle, Id(5), memo);
    ASSERT_EQ(e != nullptr, c.found);
    if (!e) continue;
    EXPECT_EQ(e->handle, c.askedHandle);
    EXPECT_EQ(e->clientId, Id(5));
    // The flag is the registry's own: a change reaches it through the memo.
    r.MarkClientsChanged();
    EXPECT_FALSE(r.FindClient(c.askedHandle, Id(5), memo)->upToDate);
  }
}

}  // namespace
}  // namespace orvik
