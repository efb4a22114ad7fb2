#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

typedef struct _GSocketService GSocketService;

namespace mirn::app::shell {

// A loopback listener that closes every connection unanswered. The web
// view's proxy points here: the page needs no network, and a refused
// navigation's speculative connection then reaches only us.
class NullProxy {
 public:
  [[nodiscard]] static std::expected<NullProxy, std::string> open();

  std::uint16_t port() const noexcept { return port_; }
  std::string url() const;  // "http://127.0.0.1:<port>"

 private:
  // Stops the service and closes its socket before it lets go of it, so
  // that the port is free once the proxy is gone.
  struct StopService {
    void operator()(GSocketService* service) const noexcept;
  };

  NullProxy(GSocketService* service, std::uint16_t port) : service_(service), port_(port) {}
  std::unique_ptr<GSocketService, StopService> service_;
  std::uint16_t port_;
};

}  // namespace mirn::app::shell
