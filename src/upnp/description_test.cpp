/*
 * Checks two stages of finding a router's WAN connection service. The first group decodes XML text
 * into a tree of devices and services, and covers both good input and input that must be refused.
 * The later groups build service lists and device trees by hand, so a failure there points at the
 * search and not at the XML decoding. The first test runs both stages in turn, from the XML to the
 * control URL and service type.
 */
#include "upnp/description.h"

#include <gtest/gtest.h>

namespace velmora::upnp {
namespace {

// A gateway description with unusual prefixes: the WAN IP connection service sits three
// devices deep, behind a decoy service type that merely shares a prefix.
constexpr std::string_view kThreeDeep = R"(<?xml version="1.0"?>
<d:root xmlns:d="urn:schemas-upnp-org:device-1-0">
  <d:specVersion><d:major>1</d:major></d:specVersion>
  <d:device>
    <d:deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</d:deviceType>
    <d:serviceList>
      <d:service>
        <d:serviceType>urn:schemas-upnp-org:service:Layer3Forwarding:1</d:serviceType>
        <d:controlURL>/ctl/L3F</d:controlURL>
      </d:service>
    </d:serviceList>
    <d:deviceList>
      <d:device>
        <d:deviceType>urn:schemas-upnp-org:device:WANDevice:1</d:deviceType>
        <d:deviceList>
          <d:device>
            <d:serviceList>
              <d:service>
                <d:serviceType>urn:schemas-upnp-org:service:WANIPConnectionX:1</d:serviceType>
                <d:controlURL>/decoy</d:controlURL>
              </d:service>
              <d:service>
                <d:serviceType>
                  urn:schemas-upnp-org:service:WANIPConnection:2
                </d:serviceType>
                <d:controlURL> <![CDATA[/ctl/IPConn]]> </d:controlURL>
              </d:service>
            </d:serviceList>
          </d:device>
        </d:deviceList>
      </d:device>
    </d:deviceList>
  </d:device>
</d:root>)";

// The matching service type stands between line breaks and its control URL is CDATA between
// blanks, so equality needs trimming as well as CDATA read as text. Layer3Forwarding and
// WANIPConnectionX come earlier in the walk and must be passed over.
TEST(UPnPDecodeDescription, FindsTheServiceThreeDevicesDeepWhateverThePrefixes) {
  Result<RootDeviceDesc> desc = DecodeDescription(kThreeDeep);
  ASSERT_TRUE(desc) << desc.error().Text();
  EXPECT_EQ(scanDevice(desc->device),
            (WANService{"/ctl/IPConn", "urn:schemas-upnp-org:service:WANIPConnection:2"}));
}

TEST(UPnPDecodeDescription, RefusesWhatIsNotADescription) {
  // The wrong document element case is well-formed XML, so it is refused for its element name. The
  // binary case passes its length of 8 because a string built from the bare literal would end at
  // the leading zero byte.
  const std::pair<const char*, std::string> cases[] = {
      {"not xml", "this is not xml"},
      {"empty", ""},
      {"unclosed", "<root><device>"},
      {"wrong document element", "<scpd><device/></scpd>"},
      {"binary", std::string("\x00\xff\xfe<root", 8)},
  };
  for (const auto& [name, text] : cases) {
    Result<RootDeviceDesc> desc = DecodeDescription(text);
    // The assertion must come before the next line, since error() may be read only when the result
    // holds no value.
    ASSERT_FALSE(desc) << name;
    EXPECT_TRUE(desc.error().Text().starts_with("could not parse router description XML: "))
        << name << ": " << desc.error().Text();
  }
}

TEST(UPnPDecodeDescription, RefusesDevicesNestedBeyondTheLimit) {
  std::string xml = "<root>";
  // One device more than the limit. Every opened tag is closed again by the next loop, so the text
  // is not refused for being unclosed.
  for (int i = 0; i < kMaxDeviceDepth + 1; ++i) xml += "<device><deviceList>";
  for (int i = 0; i < kMaxDeviceDepth + 1; ++i) xml += "</deviceList></device>";
  xml += "</root>";
  EXPECT_FALSE(DecodeDescription(xml));

  // A hundred thousand levels must end in an error value, not a stack overflow.
  std::string deep = "<root>";
  for (int i = 0; i < 100000; ++i) deep += "<device><deviceList>";
  for (int i = 0; i < 100000; ++i) deep += "</deviceList></device>";
  deep += "</root>";
  EXPECT_FALSE(DecodeDescription(deep));
}

ServiceEntry WANIP(std::string control) {
  return {"urn:schemas-upnp-org:service:WANIPConnection:1", std::move(control)};
}
// The blank before the type and the line break after it make each test that uses this entry check
// trimming of the service type too.
ServiceEntry WANPPP(std::string control) {
  return {" urn:schemas-upnp-org:service:WANPPPConnection:1\n", std::move(control)};
}
// A service type that is neither of the two WAN connection types, for entries the search must pass
// over.
ServiceEntry Other(std::string control) {
  return {"urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1", std::move(control)};
}

TEST(UPnPFindWANService, TakesTheFirstMatchingServiceOfAList) {
  struct Case {
    const char* name;
    std::vector<ServiceEntry> services;
    WANService want;
  };
  // An empty `want` is a default WANService, the answer when nothing usable is found. In the case
  // that ends the list, the blank control URL trims to nothing and the PPP entry after it is not
  // tried. The last case lacks the colon and version after the type name, so it does not match.
  const Case cases[] = {
      {"empty list", {}, {}},
      {"no WAN service", {Other("/a")}, {}},
      {"IP after another",
       {Other("/a"), WANIP(" /ip ")},
       {"/ip", "urn:schemas-upnp-org:service:WANIPConnection:1"}},
      {"PPP first wins, trimmed",
       {WANPPP("/ppp"), WANIP("/ip")},
       {"/ppp", "urn:schemas-upnp-org:service:WANPPPConnection:1"}},
      {"empty control URL ends the list", {WANIP("  "), WANPPP("/ppp")}, {}},
      {"any version",
       {{"urn:schemas-upnp-org:service:WANIPConnection:9", "/v9"}},
       {"/v9", "urn:schemas-upnp-org:service:WANIPConnection:9"}},
      {"prefix without version colon",
       {{"urn:schemas-upnp-org:service:WANIPConnection", "/x"}},
       {}},
  };
  for (const Case& c : cases) EXPECT_EQ(findWANService(c.services), c.want) << c.name;
}

TEST(UPnPScanDevice, WalksDepthFirstOwnServicesBeforeChildren) {
  // The initialisers give the child devices first and the device's own services second.
  DeviceEntry grandchild{{}, {WANIP("/grandchild")}};
  DeviceEntry first_child{{grandchild}, {Other("/x")}};
  DeviceEntry second_child{{}, {WANIP("/second")}};

  // The grandchild under the first child comes before the second child.
  DeviceEntry root{{first_child, second_child}, {}};
  EXPECT_EQ(scanDevice(root).control_url, "/grandchild");

  // The root's own service comes before any child.
  root.services = {WANPPP("/root")};
  EXPECT_EQ(scanDevice(root).control_url, "/root");

  // A root list whose first match has no control URL yields nothing from that list, even with
  // a usable second match; the walk goes on with the children.
  root.services = {WANIP(""), WANPPP("/root-second")};
  EXPECT_EQ(scanDevice(root).control_url, "/grandchild");

  // A tree without a matching service gives a default WANService, not an error.
  EXPECT_EQ(scanDevice(DeviceEntry{{DeviceEntry{{}, {Other("/x")}}}, {}}), WANService{});
}

}  // namespace
}  // namespace velmora::upnp
