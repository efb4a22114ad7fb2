#include "service/state/transfer_record.h"

namespace mirn::service {

std::string_view transfer_state_text(TransferState state) noexcept {
  switch (state) {
    case TransferState::active:
      return "active";
    case TransferState::complete:
      return "complete";
    case TransferState::cancelled:
      return "cancelled";
    case TransferState::failed:
      return "failed";
    case TransferState::expired:
      return "expired";
  }
  return "failed";
}

std::string_view transfer_direction_text(TransferDirection direction) noexcept {
  return direction == TransferDirection::upload ? "upload" : "download";
}

}  // namespace mirn::service
