#include "upnp/mapping.h"

#include <gtest/gtest.h>

namespace velmora::upnp {
namespace {

TEST(UPnPChooseInternalClient, PrefersTheLANAddressThenTheLearnedOne) {
  struct Case {
    const char* hint;
    const char* local_ip;
    const char* want;
  };
  const Case cases[] = {
      {"192.168.1.20", "10.0.0.5", "192.168.1.20"},
      {"", "10.0.0.5", "10.0.0.5"},
      {"127.0.0.1", "10.0.0.5", "10.0.0.5"},
      {"127.0.0.1", "", "127.0.0.1"},
      {"", "", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseInternalClient(c.hint, c.local_ip), c.want) << c.hint << "/" << c.local_ip;
  }
}

TEST(UPnPMappingClose, WithoutAClientCloseSendsNothingAndSucceeds) {
  Mapping mapping(std::nullopt, 18420, "TCP", "");
  EXPECT_TRUE(mapping.Close());
  EXPECT_TRUE(mapping.Close());
  EXPECT_EQ(mapping.InternalPort(), mapping.ExternalPort());
}

TEST(UPnPMappingHolder, ShutdownWithNothingHeldRemovesNothing) {
  MappingHolder holder;
  EXPECT_TRUE(holder.CloseAndClear());
  EXPECT_FALSE(holder.HoldsMapping());
}

}  // namespace
}  // namespace velmora::upnp
