/*
 * Checks how device URLs are resolved and split, using literal addresses and no network.
 */
#include "upnp/url.h"

#include <gtest/gtest.h>

namespace velmora::upnp {
namespace {

TEST(UpnpResolveReference, FollowsTheReferenceRules) {
  const std::string location = "http://192.168.1.1:5000/desc/rootDesc.xml";
  // The base loses its last segment, rootDesc.xml, before a relative path is joined, so "../ctl"
  // climbs from /desc/ to /ctl. Only the query-only reference keeps the full path.
  const std::pair<std::string, std::string> cases[] = {
      {"ctl/IPConn", "http://192.168.1.1:5000/desc/ctl/IPConn"},
      {"/ctl/IPConn", "http://192.168.1.1:5000/ctl/IPConn"},
      {"../ctl", "http://192.168.1.1:5000/ctl"},
      {"http://192.168.1.254:49000/upnp/control/wanip",
       "http://192.168.1.254:49000/upnp/control/wanip"},
      {"?x=1", "http://192.168.1.1:5000/desc/rootDesc.xml?x=1"},
  };
  for (const auto& [reference, want] : cases) {
    Result<std::string> got = resolveReference(location, reference);
    // Stops the test here on an error, since the next line dereferences the result.
    ASSERT_TRUE(got) << reference << ": " << got.error().text();
    EXPECT_EQ(*got, want) << reference;
  }
}

TEST(UpnpResolveReference, UnparsableBaseOrReferenceIsAnError) {
  EXPECT_FALSE(resolveReference("not a url", "/ctl"));
  EXPECT_FALSE(resolveReference("http://192.168.1.1/d.xml", "http://[bad"));
}

TEST(UpnpUrlHost, GivesTheHostWithoutPort) {
  // The "?" fallback matches no expected host, so an error shows up as a mismatch.
  EXPECT_EQ(urlHost("http://192.168.1.1:5000/d.xml").value_or("?"), "192.168.1.1");
  EXPECT_EQ(urlHost("http://[fe80::1]:5000/d.xml").value_or("?"), "[fe80::1]");
  EXPECT_FALSE(urlHost("/relative/only"));
}

}  // namespace
}  // namespace velmora::upnp
