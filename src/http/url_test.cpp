/*
 * Checks how a link found in a document at a known URL becomes absolute, and what counts as a
 * URL's host, with bad input expected back as an empty result.
 */
#include "http/url.h"

#include <gtest/gtest.h>

namespace velmora::http {
namespace {

TEST(ResolveReference, FollowsTheReferenceRules) {
  const std::string location = "http://192.168.1.1:5000/desc/rootDesc.xml";
  // "../ctl" first loses rootDesc.xml, then desc, and so lands at the root; "?x=1" alone keeps the
  // whole base path.
  const std::pair<std::string, std::string> cases[] = {
      {"ctl/IPConn", "http://192.168.1.1:5000/desc/ctl/IPConn"},
      {"/ctl/IPConn", "http://192.168.1.1:5000/ctl/IPConn"},
      {"../ctl", "http://192.168.1.1:5000/ctl"},
      {"http://192.168.1.254:49000/upnp/control/wanip",
       "http://192.168.1.254:49000/upnp/control/wanip"},
      {"?x=1", "http://192.168.1.1:5000/desc/rootDesc.xml?x=1"},
  };
  for (const auto& [reference, want] : cases) {
    Result<std::string> got = ResolveReference(location, reference);
    ASSERT_TRUE(got) << reference << ": " << got.error().Text();
    EXPECT_EQ(*got, want) << reference;
  }
}

TEST(ResolveReference, UnparsableBaseOrReferenceIsAnError) {
  EXPECT_FALSE(ResolveReference("not a url", "/ctl"));
  EXPECT_FALSE(ResolveReference("http://192.168.1.1/d.xml", "http://[bad"));
}

TEST(URLHost, GivesTheHostWithoutPort) {
  // No host reads "?", so a failed call shows as a plain mismatch.
  EXPECT_EQ(URLHost("http://192.168.1.1:5000/d.xml").value_or("?"), "192.168.1.1");
  // IPv6 brackets stay part of the host.
  EXPECT_EQ(URLHost("http://[fe80::1]:5000/d.xml").value_or("?"), "[fe80::1]");
  EXPECT_FALSE(URLHost("/relative/only"));
}

}  // namespace
}  // namespace velmora::http
