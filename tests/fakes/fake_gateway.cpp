/*
 * Plays the two halves of a UPnP gateway for tests: an SSDP responder on UDP port 1900 and an HTTP
 * server with device descriptions and SOAP port mapping actions. SSDPResponder runs one thread
 * that records datagrams and answers the first, and Sync lets a test wait until that thread has
 * caught up. FakeGateway keeps documents, scripted SOAP answers and port mappings under one mutex;
 * tests change them through the setters while Answer reads them for each request. The free
 * functions build the XML and SSDP texts and pick values out of requests.
 */
#include "fakes/fake_gateway.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>

#include "base/strings.h"

namespace velmora::fakes {
namespace {

// Datagrams that start with this come from Sync; Serve counts them but neither records nor answers
// them.
constexpr std::string_view kMarkerPrefix = "FAKE-SSDP-MARKER ";

std::string ServiceXML(std::string_view type, std::string_view control_url) {
  return fmt::format(
      "<service><serviceType>{}</serviceType><serviceId>urn:upnp-org:serviceId:x</serviceId>"
      "<controlURL>{}</controlURL><SCPDURL>/scpd.xml</SCPDURL></service>",
      type, control_url);
}

// The arguments go in as ready-made XML without escaping. An empty string gives a response element
// with no children, which is what AddPortMapping and DeletePortMapping return.
std::string SOAPResponse(std::string_view action, std::string_view arguments) {
  return fmt::format(
      "<?xml version=\"1.0\"?>\r\n"
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
      "<u:{0}Response xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">{1}"
      "</u:{0}Response></s:Body></s:Envelope>\r\n",
      action, arguments);
}

std::string SOAPFault(int code, std::string_view description) {
  return fmt::format(
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault>"
      "<faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail><UPnPError>"
      "<errorCode>{}</errorCode><errorDescription>{}</errorDescription></UPnPError></detail>"
      "</s:Fault></s:Body></s:Envelope>",
      code, description);
}

// The result of inet_pton is not reported, so ip must be a dotted IPv4 literal.
sockaddr_in IPv4(const char* ip, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, ip, &sa.sin_addr);
  return sa;
}

}  // namespace

// The header text is joined directly to the location, so it has to bring its own colon and space,
// as in "LOCATION: ".
std::string SSDPAnswer(std::string_view location, std::string_view header) {
  return fmt::format(
      "HTTP/1.1 200 OK\r\n"
      "CACHE-CONTROL: max-age=120\r\n"
      "ST: upnp:rootdevice\r\n"
      "USN: uuid:00000000-0000-0000-0000-000000000001::upnp:rootdevice\r\n"
      "EXT:\r\n"
      "SERVER: Fake/1.0 UPnP/1.1 FakeGateway/1.0\r\n"
      "{}{}\r\n"
      "\r\n",
      header, location);
}

// The service given by the caller sits in the third nested device, and each outer device lists a
// different service. A client finds the control URL only if it walks both deviceList levels and
// compares service types.
std::string ThreeDeepDescription(std::string_view control_url, std::string_view service_type) {
  return fmt::format(
      "<?xml version=\"1.0\"?>\r\n"
      "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
      "<specVersion><major>1</major><minor>0</minor></specVersion>"
      "<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
      "<serviceList>{}</serviceList>"
      "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>"
      "<serviceList>{}</serviceList>"
      "<deviceList><device>"
      "<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>"
      "<serviceList>{}</serviceList>"
      "</device></deviceList></device></deviceList></device></root>",
      ServiceXML("urn:schemas-upnp-org:service:Layer3Forwarding:1", "/ctl/L3F"),
      ServiceXML("urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1", "/ctl/CmnIfCfg"),
      ServiceXML(service_type, control_url));
}

// A well-formed description that offers no WAN connection service, for a device that answers
// discovery but is not a gateway.
std::string MediaServerDescription() {
  return fmt::format(
      "<?xml version=\"1.0\"?>\r\n"
      "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
      "<device><deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>"
      "<serviceList>{}</serviceList></device></root>",
      ServiceXML("urn:schemas-upnp-org:service:ContentDirectory:1", "/ctl/ContentDir"));
}

Result<std::unique_ptr<SSDPResponder>> SSDPResponder::Start(std::vector<std::string> answers) {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return FailErrno();
  auto failed = [](std::string_view what) {
    return FailWrap(Error::FromErrno(errno), "fake SSDP {}", what);
  };
  const int on = 1;
  if (::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return failed("reuse address");
  }
  // Binding to all addresses lets one socket receive both the multicast searches and the markers
  // that Sync sends to 127.0.0.1.
  const sockaddr_in any = IPv4("0.0.0.0", 1900);
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    return failed("bind port 1900");
  }
  ip_mreq membership{};
  inet_pton(AF_INET, "239.255.255.250", &membership.imr_multiaddr);
  // The group is joined on the loopback interface, so searches have to be sent through that
  // interface to arrive here.
  inet_pton(AF_INET, "127.0.0.1", &membership.imr_interface);
  if (::setsockopt(fd.Get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
    return failed("join 239.255.255.250 on lo (run inside the test network namespace)");
  }
  auto wake = Waker::Create();
  if (!wake) return FailWrap(wake.error(), "fake SSDP eventfd");
  return std::unique_ptr<SSDPResponder>(
      new SSDPResponder(std::move(fd), std::move(*wake), std::move(answers)));
}

// The thread starts running Serve inside this constructor. Members are initialised in the order of
// their declaration, so thread_ must be declared after everything Serve uses.
SSDPResponder::SSDPResponder(UniqueFd fd, Waker wake, std::vector<std::string> answers)
    : fd_(std::move(fd)),
      wake_(std::move(wake)),
      answers_(std::move(answers)),
      thread_([this] { Serve(); }) {}

// Serve polls without a timeout, so it has to be woken before the join, which would otherwise wait
// forever.
SSDPResponder::~SSDPResponder() {
  wake_.Wake();
  thread_.join();
}

void SSDPResponder::Serve() {
  // Larger than the biggest UDP payload over IPv4, 65507 bytes, so no datagram is cut short.
  std::array<char, 65536> buffer{};
  for (;;) {
    const auto readiness = PollReady(fd_.Get(), POLLIN, -1, wake_);
    // A failed poll ends the thread just as a wake does; a later Sync would then run into its time
    // limit.
    if (!readiness || *readiness == Readiness::woken) return;
    if (*readiness == Readiness::nothing) continue;
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    const ssize_t n = ::recvfrom(fd_.Get(), buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) continue;
    std::string text(buffer.data(), static_cast<std::size_t>(n));
    std::unique_lock lock(mutex_);
    if (text.starts_with(kMarkerPrefix)) {
      ++markers_seen_;
      marker_seen_.notify_all();
      continue;
    }
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    datagrams_.push_back(Datagram{std::move(text), ip, ntohs(from.sin_port)});
    // Only the first datagram that is not a marker gets the answers. A client that repeats its
    // search has the repeats recorded, but receives nothing more.
    if (answered_) continue;
    answered_ = true;
    // The lock is dropped before sending so that Datagrams and Sync need not wait for the network
    // calls.
    lock.unlock();
    for (const std::string& answer : answers_) {
      (void)::sendto(fd_.Get(), answer.data(), answer.size(), MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&from), from_len);
    }
  }
}

// Sends a marker through the same socket queue as the searches. Serve handles one datagram at a
// time, so if A and B are queued ahead of the marker, both are recorded, and any answers sent,
// before the marker is counted. Call this before Datagrams when a test needs everything sent so
// far, or needs to show that nothing more came.
Result<void> SSDPResponder::Sync() {
  std::uint64_t marker = 0;
  {
    std::lock_guard lock(mutex_);
    marker = ++markers_sent_;
  }
  const UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return FailErrno();
  const std::string text = fmt::format("{}{}", kMarkerPrefix, marker);
  const sockaddr_in to = IPv4("127.0.0.1", 1900);
  if (::sendto(fd.Get(), text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to) < 0) {
    return FailErrno();
  }
  std::unique_lock lock(mutex_);
  // A safety net only; the marker arrives as soon as the responder's thread reads it.
  if (!marker_seen_.wait_for(lock, std::chrono::seconds(30),
                             [&] { return markers_seen_ >= marker; })) {
    return Fail("fake SSDP responder never saw its marker");
  }
  return {};
}

std::vector<SSDPResponder::Datagram> SSDPResponder::Datagrams() const {
  std::lock_guard lock(mutex_);
  return datagrams_;
}

// Takes the part after the last '#', with or without surrounding quotes:
// "urn:schemas-upnp-org:service:WANIPConnection:1#AddPortMapping" gives AddPortMapping. A value
// without '#', including an empty one, gives an empty string.
std::string SOAPActionName(std::string_view header_value) {
  std::string_view value = TrimSpace(header_value);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  const std::size_t hash = value.rfind('#');
  return hash == std::string_view::npos ? std::string() : std::string(value.substr(hash + 1));
}

Result<std::unique_ptr<FakeGateway>> FakeGateway::Start() {
  std::unique_ptr<FakeGateway> gateway(new FakeGateway());
  // The default document is stored before the server starts, so the first request can already find
  // it. Tests can replace it by calling SetDocument with the same path.
  gateway->SetDocument("/rootDesc.xml", HTTPResponse{
                                            .status = 200,
                                            .headers = {{"Content-Type", "text/xml"}},
                                            .body = ThreeDeepDescription("/ctl/IPConn"),
                                        });
  Result<std::unique_ptr<HTTPServer>> server = HTTPServer::Start(
      [raw = gateway.get()](const HTTPRequest& request) { return raw->Answer(request); });
  if (!server) return FailWrap(server.error(), "start fake gateway HTTP server");
  // Answer does not use server_, so a request that arrives before this assignment is still
  // handled. URL, SOAPRequests and FetchedPaths do need it.
  gateway->server_ = std::move(*server);
  return gateway;
}

std::string FakeGateway::URL(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", server_->Port(), path);
}

void FakeGateway::SetDocument(std::string path, HTTPResponse response) {
  std::lock_guard lock(mutex_);
  documents_.insert_or_assign(std::move(path), std::move(response));
}

void FakeGateway::SetSOAPAnswer(std::string action, HTTPResponse response) {
  SetSOAPHandler(std::move(action), [response](const HTTPRequest&) { return response; });
}

// The handler runs while Answer holds mutex_, so one that blocks also holds up the setters and all
// other requests. Returning no value passes the request on to the built-in behaviour, which lets a
// handler fail some calls and let others through.
void FakeGateway::SetSOAPHandler(std::string action, SOAPHandler handler) {
  std::lock_guard lock(mutex_);
  soap_answers_.insert_or_assign(std::move(action), std::move(handler));
}

void FakeGateway::SetExternalIP(std::string ip) {
  std::lock_guard lock(mutex_);
  external_ip_ = std::move(ip);
}

// Drops the port mappings alone; documents, scripted answers and the external IP stay as they
// were.
void FakeGateway::ForgetMappings() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

// Works from the server's own record of requests, so it also finds those that a scripted answer
// handled or that ended in a fault.
std::vector<HTTPRequest> FakeGateway::SOAPRequests(std::string_view action) const {
  std::vector<HTTPRequest> matching;
  for (HTTPRequest& request : server_->Requests()) {
    if (request.method == "POST" && SOAPActionName(request.Header("SOAPAction")) == action) {
      matching.push_back(std::move(request));
    }
  }
  return matching;
}

// Includes paths that were answered 404, since it lists what was asked for and not what exists.
std::vector<std::string> FakeGateway::FetchedPaths() const {
  std::vector<std::string> paths;
  for (const HTTPRequest& request : server_->Requests()) {
    if (request.method == "GET") paths.push_back(request.target);
  }
  return paths;
}

HTTPResponse FakeGateway::Answer(const HTTPRequest& request) {
  std::lock_guard lock(mutex_);
  if (request.method == "GET") {
    // The whole request target is the key, so a query string makes it a different document.
    const auto found = documents_.find(request.target);
    if (found != documents_.end()) return found->second;
    return HTTPResponse{.status = 404, .body = "not found"};
  }
  if (request.method != "POST") return HTTPResponse{.status = 405};
  const std::string action = SOAPActionName(request.Header("SOAPAction"));
  // Scripted answers come before the built-in actions. When one replies, the code below is skipped
  // and the mappings do not change.
  if (const auto found = soap_answers_.find(action); found != soap_answers_.end()) {
    if (std::optional<HTTPResponse> answer = found->second(request)) return *answer;
  }
  // Mappings are keyed by the external port text alone. The protocol is not read, so adding port
  // 18420 for UDP replaces an entry added for TCP, and deleting either one removes it.
  const std::string port = SOAPArgument(request.body, "NewExternalPort");
  std::string arguments;
  if (action == "GetExternalIPAddress") {
    arguments = fmt::format("<NewExternalIPAddress>{}</NewExternalIPAddress>", external_ip_);
  } else if (action == "AddPortMapping") {
    entries_.insert_or_assign(port, Entry{SOAPArgument(request.body, "NewInternalClient"),
                                          SOAPArgument(request.body, "NewInternalPort"),
                                          SOAPArgument(request.body, "NewLeaseDuration")});
  } else if (action == "DeletePortMapping") {
    // Deleting a port that has no entry still gives a 200 response.
    entries_.erase(port);
  } else if (action == "GetSpecificPortMappingEntry") {
    const auto entry = entries_.find(port);
    if (entry == entries_.end()) {
      // UPnP reports action errors as HTTP 500 with a SOAP fault. After ForgetMappings or a
      // delete, a lookup of the port ends here.
      return HTTPResponse{.status = 500, .body = SOAPFault(714, "NoSuchEntryInArray")};
    }
    arguments = fmt::format(
        "<NewInternalPort>{}</NewInternalPort><NewInternalClient>{}</NewInternalClient>"
        "<NewEnabled>1</NewEnabled><NewPortMappingDescription>x</NewPortMappingDescription>"
        "<NewLeaseDuration>{}</NewLeaseDuration>",
        entry->second.internal_port, entry->second.internal_client, entry->second.lease);
  }
  // An action with no branch above also gets this 200 response, with no arguments in it.
  return HTTPResponse{.status = 200,
                      .headers = {{"Content-Type", "text/xml; charset=\"utf-8\""}},
                      .body = SOAPResponse(action, arguments)};
}

// Plain text search for the first exact tag, without attributes or a namespace prefix, and with no
// XML unescaping. In "<NewExternalPort>18420</NewExternalPort>" the opening tag is 17 characters
// long, so the value runs from 17 up to 22 and gives 18420. A missing tag and an empty element
// both give an empty string.
std::string SOAPArgument(std::string_view body, std::string_view name) {
  const std::string open = fmt::format("<{}>", name);
  const std::string close = fmt::format("</{}>", name);
  const std::size_t start = body.find(open);
  if (start == std::string_view::npos) return {};
  const std::size_t from = start + open.size();
  const std::size_t end = body.find(close, from);
  if (end == std::string_view::npos) return {};
  return std::string(body.substr(from, end - from));
}

}  // namespace velmora::fakes
