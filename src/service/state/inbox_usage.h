#pragma once

// The running account of files and bytes in the upload inbox, with the
// reservations of unfinished uploads. All arithmetic saturates.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace mirn::service {

struct ServiceState;

struct InboxUsage {
  std::uint64_t stored_bytes = 0;
  std::uint64_t stored_files = 0;
  std::uint64_t reserved_bytes = 0;
  std::uint64_t reserved_files = 0;

  bool operator==(const InboxUsage&) const = default;
};

// The account's rules on a plain value, with the limits passed in.
bool reserve_inbox_file(InboxUsage& usage, std::uint64_t max_files) noexcept;
bool reserve_inbox_bytes(InboxUsage& usage, std::uint64_t bytes, std::uint64_t max_bytes) noexcept;
void give_back_inbox_bytes(InboxUsage& usage, std::uint64_t bytes) noexcept;
void give_back_inbox_file(InboxUsage& usage, std::uint64_t bytes) noexcept;
void commit_inbox_file(InboxUsage& usage, std::uint64_t bytes) noexcept;

// The operations on the service's account; each takes the account's lock
// for its update only.

// Counts the inbox (blocking: call it in the blocking pool) and replaces the
// stored counts, keeping the reservations. The error is the counting's text.
[[nodiscard]] std::expected<void, std::string> refresh_inbox_usage(ServiceState& service);
bool check_inbox_files(ServiceState& service);
bool check_inbox_bytes(ServiceState& service, std::uint64_t bytes);
void release_inbox_bytes(ServiceState& service, std::uint64_t bytes);
void release_inbox_reservation(ServiceState& service, std::uint64_t bytes);
void commit_inbox_usage(ServiceState& service, std::uint64_t bytes);

// One reserved file slot; given back when dropped uncommitted.
class InboxFileReservation {
 public:
  explicit InboxFileReservation(std::shared_ptr<ServiceState> service) : service_(std::move(service)) {}
  InboxFileReservation(InboxFileReservation&& other) noexcept
      : service_(std::move(other.service_)), committed_(other.committed_) {}
  InboxFileReservation& operator=(InboxFileReservation&&) = delete;
  ~InboxFileReservation();

  // The upload has taken the slot over; its end releases or commits it.
  void commit() noexcept { committed_ = true; }

 private:
  std::shared_ptr<ServiceState> service_;
  bool committed_ = false;
};

// Reserved bytes of one chunk; given back when dropped while not kept.
class InboxByteReservation {
 public:
  InboxByteReservation(std::shared_ptr<ServiceState> service, std::uint64_t bytes)
      : service_(std::move(service)), bytes_(bytes) {}
  InboxByteReservation(InboxByteReservation&& other) noexcept
      : service_(std::move(other.service_)), bytes_(other.bytes_), kept_(other.kept_) {}
  InboxByteReservation& operator=(InboxByteReservation&&) = delete;
  ~InboxByteReservation();

  std::uint64_t bytes() const noexcept { return bytes_; }
  // The chunk advanced the upload's offset; the bytes now belong to it.
  void keep() noexcept { kept_ = true; }

 private:
  std::shared_ptr<ServiceState> service_;
  std::uint64_t bytes_;
  bool kept_ = false;
};

// The limit of the inbox that a reservation would pass; the phone API
// answers each with its own error.
enum class InboxLimit { files, bytes };

[[nodiscard]] std::expected<InboxFileReservation, InboxLimit> inbox_file_limit_error(
    std::shared_ptr<ServiceState> service);
[[nodiscard]] std::expected<InboxByteReservation, InboxLimit> inbox_byte_limit_error(
    std::shared_ptr<ServiceState> service, std::uint64_t bytes);

}  // namespace mirn::service
