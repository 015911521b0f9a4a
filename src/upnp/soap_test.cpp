/*
 * Pins the exact text of the SOAP requests and the reading of an external address from a router's
 * answer. The request tests compare whole strings, so a stray space or a changed letter case fails
 * them, and one test parses the envelope with pugixml to check that awkward values come back
 * unchanged. The answer test runs a table of replies through ExternalIPFromAnswer, covering the
 * element path, the raw-text fallback and the error.
 */
#include "upnp/soap.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

namespace velmora::upnp {
namespace {

constexpr std::string_view kIP1 = "urn:schemas-upnp-org:service:WANIPConnection:1";

// The adjacent literals join into one string, so the expected body has no white space between
// elements. The protocol goes in as tcp and must come out as TCP; the empty NewRemoteHost and the
// 1 in NewEnabled have no parameter and come from the builder.
TEST(UPnPSOAPEnvelope, AddPortMappingIsExactAndCompact) {
  const std::string body = SOAPEnvelope(AddPortMappingElement(
      kIP1, 18420, "tcp", 18420, "192.168.1.20", "Corvanta File Sync Host", 0));
  EXPECT_EQ(body,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
            "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
            "<s:Body>"
            "<u:AddPortMapping xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">"
            "<NewRemoteHost></NewRemoteHost>"
            "<NewExternalPort>18420</NewExternalPort>"
            "<NewProtocol>TCP</NewProtocol>"
            "<NewInternalPort>18420</NewInternalPort>"
            "<NewInternalClient>192.168.1.20</NewInternalClient>"
            "<NewEnabled>1</NewEnabled>"
            "<NewPortMappingDescription>Corvanta File Sync Host</NewPortMappingDescription>"
            "<NewLeaseDuration>0</NewLeaseDuration>"
            "</u:AddPortMapping>"
            "</s:Body>"
            "</s:Envelope>");
}

TEST(UPnPSOAPEnvelope, OtherActionElements) {
  EXPECT_EQ(DeletePortMappingElement(kIP1, 443, "udp"),
            "<u:DeletePortMapping xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">"
            "<NewRemoteHost></NewRemoteHost><NewExternalPort>443</NewExternalPort>"
            "<NewProtocol>UDP</NewProtocol></u:DeletePortMapping>");
  EXPECT_EQ(GetExternalIPAddressElement(kIP1),
            "<u:GetExternalIPAddress xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">"
            "</u:GetExternalIPAddress>");
}

TEST(UPnPSOAPEnvelope, ArgumentValuesAndServiceTypeSurviveAnXMLReader) {
  // The text already holds an escaped ampersand, which must be escaped once more: if it were left
  // alone, the reader would give back a bare & and the comparison below would fail.
  const std::string description = R"(Tom & Jerry's <"host"> ]]> &amp;)";
  // This value lands inside a quoted attribute, where an unescaped quote would end it early.
  const std::string service_type = R"(urn:x"&<:1)";
  const std::string body =
      SOAPEnvelope(AddPortMappingElement(service_type, 1, "TCP", 1, "10.0.0.2", description, 0));
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(body.c_str()));
  // pugixml does not resolve namespaces, so the names are looked up with their prefixes. A lookup
  // on a missing node gives another empty node, so the one check below covers all three steps.
  const pugi::xml_node action = doc.child("s:Envelope").child("s:Body").child("u:AddPortMapping");
  ASSERT_TRUE(action);
  EXPECT_EQ(std::string(action.attribute("xmlns:u").value()), service_type);
  EXPECT_EQ(std::string(action.child_value("NewPortMappingDescription")), description);
}

TEST(UPnPExternalIPFromAnswer, ReadsTheXMLPathOrFallsBackToTheText) {
  struct Case {
    const char* name;
    std::string answer;
    std::string want;  // empty: an error is expected
  };
  // Several rows use prefixes that are never declared, so reading by local name must not depend on
  // a namespace binding.
  const Case cases[] = {
      {"usual prefixes",
       R"(<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/">)"
       R"(<s:Body><u:GetExternalIPAddressResponse xmlns:u="urn:x">)"
       R"(<NewExternalIPAddress> 203.0.113.7 </NewExternalIPAddress>)"
       R"(</u:GetExternalIPAddressResponse></s:Body></s:Envelope>)",
       "203.0.113.7"},
      {"prefixed argument element read by local name",
       R"(<SOAP-ENV:Envelope><SOAP-ENV:Body><m:GetExternalIPAddressResponse>)"
       R"(<m:NewExternalIPAddress>198.51.100.1</m:NewExternalIPAddress>)"
       R"(</m:GetExternalIPAddressResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>)",
       "198.51.100.1"},
      {"unexpected wrapper, found by text search",
       R"(<s:Envelope><s:Body><u:Result><NewExternalIPAddress>192.0.2.9</NewExternalIPAddress>)"
       R"(</u:Result></s:Body></s:Envelope>)",
       "192.0.2.9"},
      {"not well-formed, found by text search",
       "garbage & <NewExternalIPAddress>\t192.0.2.10\n</NewExternalIPAddress> <unclosed>",
       "192.0.2.10"},
      {"element missing",
       R"(<s:Envelope><s:Body><u:GetExternalIPAddressResponse/></s:Body>)"
       R"(</s:Envelope>)",
       ""},
      {"closing tag first", "</NewExternalIPAddress>1.2.3.4<NewExternalIPAddress>", ""},
      {"closing tag missing", "<NewExternalIPAddress>1.2.3.4", ""},
      {"empty answer", "", ""},
  };
  for (const Case& c : cases) {
    Result<std::string> got = ExternalIPFromAnswer(c.answer);
    if (c.want.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().Text(), "external IP not found in router response") << c.name;
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want) << c.name;
    }
  }
}

}  // namespace
}  // namespace velmora::upnp
