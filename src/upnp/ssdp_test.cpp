/*
 * Tests the parts of the SSDP search that need no network: the datagram text, the header lookup
 * and the choice of a hint address. Each is a plain function from text to a result, so the tables
 * list inputs beside the wanted outcome.
 */
#include "upnp/ssdp.h"

#include <gtest/gtest.h>

namespace velmora::upnp {
namespace {

TEST(UPnPMSearchDatagram, HasTheSixLinesWithCrlf) {
  EXPECT_EQ(MSearchDatagram("upnp:rootdevice"),
            "M-SEARCH * HTTP/1.1\r\n"
            "HOST: 239.255.255.250:1900\r\n"
            "ST: upnp:rootdevice\r\n"
            "MAN: \"ssdp:discover\"\r\n"
            "MX: 2\r\n"
            "\r\n");
}

TEST(UPnPParseHeader, MatchesByTheRulesOfTheLookup) {
  struct Case {
    const char* name;
    std::string answer;
    std::string header;
    std::string want;
  };
  // The lookup compares the start of each trimmed line with the name plus a colon, nine characters
  // for LOCATION. In "LOCATION : x" the ninth character is a space and in "LOCATIONS: x" it is an
  // S, so neither matches.
  const Case cases[] = {
      {"upper case with space", "HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.1/d.xml\r\n\r\n",
       "LOCATION", "http://10.0.0.1/d.xml"},
      {"lower case without space", "HTTP/1.1 200 OK\r\nlocation:http://10.0.0.1/d.xml\r\n",
       "LOCATION", "http://10.0.0.1/d.xml"},
      {"asked in lower case", "HTTP/1.1 200 OK\r\nLocation: x\r\n", "location", "x"},
      {"space before colon does not match", "HTTP/1.1 200 OK\r\nLOCATION : x\r\n", "LOCATION", ""},
      {"surrounding blanks trimmed", "HTTP/1.1 200 OK\r\n \tLOCATION:   x \t\r\n", "LOCATION", "x"},
      {"value keeps its own colons", "LOCATION: http://10.0.0.1:5000/a:b\r\n", "LOCATION",
       "http://10.0.0.1:5000/a:b"},
      {"first matching line wins", "LOCATION: first\r\nLOCATION: second\r\n", "LOCATION", "first"},
      {"bare line feed does not end a line", "HTTP/1.1 200 OK\nLOCATION: x\r\n", "LOCATION", ""},
      {"last line without CRLF", "HTTP/1.1 200 OK\r\nLOCATION: tail", "LOCATION", "tail"},
      {"prefix of another header does not match", "LOCATIONS: x\r\n", "LOCATION", ""},
      {"header missing", "HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\n\r\n", "LOCATION", ""},
      {"line shorter than the key", "LOC\r\n", "LOCATION", ""},
      {"empty answer", "", "LOCATION", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseHeader(c.answer, c.header), c.want) << c.name;
  }
}

TEST(UPnPUsableHint, OnlyADottedIPv4AddressOtherThanLoopbackOne) {
  const std::pair<const char*, bool> cases[] = {
      {"", false},           {"127.0.0.1", false}, {"::1", false},         {"fe80::1", false},
      {"router.lan", false}, {"192.168.1", false}, {"192.168.1.20", true}, {"127.0.0.2", true},
  };
  for (const auto& [hint, want] : cases) EXPECT_EQ(UsableHint(hint), want) << hint;
}

}  // namespace
}  // namespace velmora::upnp
