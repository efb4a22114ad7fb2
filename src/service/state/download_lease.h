#pragma once

#include <string>
#include <unordered_map>

#include <boost/asio/ip/address.hpp>

#include "async/watch.h"

namespace mirn::service {

// One running download, under its lease id (also its transfer id). The
// download body holds the receiving side of `cancel_signal`; true asks it to
// stop. A lease holds no permits.
struct DownloadLease {
  std::string session_id;
  async::WatchSender<bool> cancel_signal;
  boost::asio::ip::address client_address;
};

using DownloadMap = std::unordered_map<std::string, DownloadLease>;

}  // namespace mirn::service
