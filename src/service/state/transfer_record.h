#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mirn::service {

enum class TransferState { active, complete, cancelled, failed, expired };
enum class TransferDirection { upload, download };

inline bool is_final(TransferState state) noexcept { return state != TransferState::active; }

// One entry of the transfer journal. Times are RFC 3339 texts.
struct TransferRecord {
  std::string id;
  std::string session_id;
  TransferDirection direction = TransferDirection::upload;
  std::string name;
  std::string started_at;
  std::optional<std::string> last_progress_at;
  std::optional<std::string> finished_at;
  std::uint64_t transferred_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::optional<double> bytes_per_second;
  std::uint32_t speed_sample_count = 0;
  TransferState state = TransferState::active;
  std::string updated_at;

  bool operator==(const TransferRecord&) const = default;
};

}  // namespace mirn::service
