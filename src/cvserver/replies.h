// The coordination server's reply records and their JSON keys, one description each.
#pragma once

#include <array>
#include <string>

#include "cvserver/client.h"
#include "json/schema.h"

namespace velmora::cvserver {

// The reply to "heartbeat", "unregister_host", "set_offline" and "signal_post_answer".
struct Acknowledgement {
  bool ok = false;
  std::string error;
};

// The body of an answer with status 400 or more.
struct ErrorBody {
  std::string error;
  std::string message;
};

// The reply to "signal_poll_offer": the poll's fields and whether the server refused it, all
// in one object.
struct OfferPollReply {
  bool ok = false;
  bool has_offer = false;
  std::string sync_key;
  std::string request_id;
  std::string offer;
  std::string error;
};

}  // namespace velmora::cvserver

namespace velmora::json {

template <>
struct Schema<cvserver::Acknowledgement> {
  using R = cvserver::Acknowledgement;
  static constexpr std::array kFields{Field<&R::ok>("ok"), Field<&R::error>("error")};
};

template <>
struct Schema<cvserver::ErrorBody> {
  using R = cvserver::ErrorBody;
  static constexpr std::array kFields{Field<&R::error>("error"), Field<&R::message>("message")};
};

template <>
struct Schema<cvserver::RegisterResponse> {
  using R = cvserver::RegisterResponse;
  static constexpr std::array kFields{
      Field<&R::ok>("ok"),
      Field<&R::message>("message"),
      Field<&R::sync_key>("sync_key"),
      Field<&R::public_ip>("public_ip"),
      Field<&R::port>("port"),
      Field<&R::error>("error"),
  };
};

template <>
struct Schema<cvserver::PortCheckResult> {
  using R = cvserver::PortCheckResult;
  static constexpr std::array kFields{
      Field<&R::ok>("ok"),
      Field<&R::open>("open"),
      Field<&R::public_ip>("public_ip"),
      Field<&R::port>("port"),
      Field<&R::message>("message"),
      Field<&R::error_code>("error_code"),
      Field<&R::error_msg>("error_msg"),
  };
};

template <>
struct Schema<cvserver::OfferPollReply> {
  using R = cvserver::OfferPollReply;
  static constexpr std::array kFields{
      Field<&R::ok>("ok"),
      Field<&R::has_offer>("has_offer"),
      Field<&R::sync_key>("sync_key"),
      Field<&R::request_id>("request_id"),
      Field<&R::offer>("offer"),
      Field<&R::error>("error"),
  };
};

}  // namespace velmora::json
