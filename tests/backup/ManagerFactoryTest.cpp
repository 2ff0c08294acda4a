// The manager factory: the in-process manager on a 32-bit Windows, the proxy
// over the tool process on a 64-bit one, with one pipe client per process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <typeinfo>

#include "ExchangeBackup/ExchangeAdmin/CCDOExManager.h"
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/CDOEXProcWrapper.h"
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/ExchangeManagerFactory.h"
#include "ExchangeBackup/PiperToPowerShellForMailapi/PSHToolCaller/PipeClientHolder.h"

namespace {

TEST(ManagerFactory, InProcessManagerOn32BitWindows) {
  unsetenv("VQ_WINDOWS_64BIT");
  CDOEXProc::CCDOExManager* manager = CreateExchangeManager();
  ASSERT_NE(manager, nullptr);
  EXPECT_TRUE(typeid(*manager) == typeid(CDOEXProc::CCDOExManager));
  ReleaseExchangeManager(&manager);
  EXPECT_EQ(manager, nullptr);
  ReleaseExchangeManager(&manager);  // null: nothing happens
  ReleaseExchangeManager(nullptr);
}

TEST(ManagerFactory, ProxyOn64BitWindowsSharesOnePipeClient) {
  setenv("VQ_WINDOWS_64BIT", "1", 1);
  CDOEXProc::CCDOExManager* first = CreateExchangeManager();
  ASSERT_NE(first, nullptr);
  EXPECT_NE(dynamic_cast<CDOEXProcWrapper::CCDOExMWrapper*>(first), nullptr);
  PipeClientHolder* holder = GetPipeClientHolder();
  CPowerShellPipeClient* client = holder->client.get();
  EXPECT_NE(client, nullptr);
  // A second proxy finds the holder and its client as they were.
  CDOEXProc::CCDOExManager* second = CreateExchangeManager();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetPipeClientHolder(), holder);
  EXPECT_EQ(holder->client.get(), client);
  ReleaseExchangeManager(&first);
  ReleaseExchangeManager(&second);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(second, nullptr);
  unsetenv("VQ_WINDOWS_64BIT");
}

}  // namespace
