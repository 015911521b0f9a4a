// A fake Internet gateway for tests of the UPnP client: an SSDP responder on the standard
// multicast group reached over loopback (run it inside a private network namespace whose lo
// carries 239.0.0.0/8), and an HTTP server that serves device descriptions and records and
// answers SOAP control requests.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"
#include "base/waker.h"
#include "fakes/http_server.h"

namespace velmora::fakes {

// An SSDP search answer naming `location`; `header` is how the LOCATION header is spelled.
std::string SSDPAnswer(std::string_view location, std::string_view header = "LOCATION: ");

// A root device holding a WAN device holding a WAN connection device, whose one service has
// this type and control URL; decoy services without a usable type sit on the way down.
std::string ThreeDeepDescription(
    std::string_view control_url,
    std::string_view service_type = "urn:schemas-upnp-org:service:WANIPConnection:1");

// The value of the first <name>...</name> in a SOAP body, or "".
std::string SOAPArgument(std::string_view body, std::string_view name);

// A media server's description: a root device with no WAN connection service.
std::string MediaServerDescription();

class SSDPResponder {
 public:
  struct Datagram {
    std::string text;
    std::string source_ip;
    std::uint16_t source_port = 0;
  };

  // Joins 239.255.255.250 on lo and listens on port 1900. Whenever the first search datagram
  // arrives, each text of `answers` is sent back to its sender as one datagram, in order.
  static Result<std::unique_ptr<SSDPResponder>> Start(std::vector<std::string> answers);
  ~SSDPResponder();
  SSDPResponder(const SSDPResponder&) = delete;
  SSDPResponder& operator=(const SSDPResponder&) = delete;

  // Returns once every datagram that reached the responder's socket before this call has been
  // recorded: a marker datagram queues behind them and the call waits for it.
  Result<void> Sync();
  std::vector<Datagram> Datagrams() const;

 private:
  SSDPResponder(UniqueFd fd, Waker wake, std::vector<std::string> answers);
  void Serve();

  UniqueFd fd_;
  Waker wake_;
  const std::vector<std::string> answers_;
  mutable std::mutex mutex_;
  std::condition_variable marker_seen_;
  std::vector<Datagram> datagrams_;
  std::uint64_t markers_sent_ = 0;
  std::uint64_t markers_seen_ = 0;
  bool answered_ = false;
  std::jthread thread_;
};

// Descriptions by path and SOAP answers by action over one HTTP server on 127.0.0.1.
class FakeGateway {
 public:
  static constexpr std::string_view kExternalIP = "203.0.113.7";

  // Serves ThreeDeepDescription("/ctl/IPConn") at /rootDesc.xml.
  static Result<std::unique_ptr<FakeGateway>> Start();

  // "http://127.0.0.1:<port>" followed by `path`.
  std::string URL(std::string_view path) const;
  std::string LocationURL() const { return URL("/rootDesc.xml"); }

  // What GET `path` answers; unknown paths answer 404.
  void SetDocument(std::string path, HTTPResponse response);
  // What a POST whose SOAPAction names `action` answers. By default every action succeeds;
  // GetExternalIPAddress reports the external address (kExternalIP until changed), and the
  // gateway holds what AddPortMapping adds until DeletePortMapping removes it,
  // GetSpecificPortMappingEntry answering for it (fault 714 for a port it does not hold).
  void SetSOAPAnswer(std::string action, HTTPResponse response);
  // Like SetSOAPAnswer, decided per request: nothing means the default answer.
  using SOAPHandler = std::function<std::optional<HTTPResponse>(const HTTPRequest&)>;
  void SetSOAPHandler(std::string action, SOAPHandler handler);
  void SetExternalIP(std::string ip);
  // Forgets every mapping, as a router that restarts does.
  void ForgetMappings();

  std::vector<HTTPRequest> Requests() const { return server_->Requests(); }
  // The POSTs so far whose SOAPAction names `action`, in arrival order.
  std::vector<HTTPRequest> SOAPRequests(std::string_view action) const;
  std::vector<std::string> FetchedPaths() const;

 private:
  FakeGateway() = default;
  HTTPResponse Answer(const HTTPRequest& request);

  mutable std::mutex mutex_;
  std::map<std::string, HTTPResponse, std::less<>> documents_;
  std::map<std::string, SOAPHandler, std::less<>> soap_answers_;
  struct Entry {
    std::string internal_client, internal_port, lease;
  };
  std::map<std::string, Entry, std::less<>> entries_;  // by external port
  std::string external_ip_{kExternalIP};
  std::unique_ptr<HTTPServer> server_;
};

// The action named by a SOAPAction header value such as "urn:...:1#AddPortMapping" (quotes
// included), or "".
std::string SOAPActionName(std::string_view header_value);

}  // namespace velmora::fakes
