#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// The fixed sizes and bounds of the upload protocol, in one place.
namespace mirn::api::upload_limits {

// Every chunk but the last holds exactly this many bytes.
inline constexpr std::uint64_t chunk_size = 8'388'608;
// What the router reads of a chunk body at most: a chunk and 1 KiB of slack,
// so that a slightly long chunk is told apart from a runaway body.
inline constexpr std::uint64_t chunk_body_limit = chunk_size + 1'024;
// A chunk that arrives with its length is written in pieces of this size
// while the rest of it is still on its way.
inline constexpr std::size_t chunk_piece_size = 1'048'576;
// Pieces one such chunk holds at most: one being written, one handed over
// and waiting, one being received.
inline constexpr std::size_t chunk_pieces_held = 3;
// How long a chunk's disk work, an upload's creation or its completion
// waits for upload work permits that other uploads' disk work holds before
// it is refused as busy.
inline constexpr std::chrono::seconds upload_io_wait_limit{30};
// What must stay free on the inbox volume after every write.
inline constexpr std::uint64_t disk_reserve = 1'073'741'824;

// Incomplete uploads: in all, and per client address.
inline constexpr std::size_t max_registered_uploads = 64;
inline constexpr std::size_t max_uploads_per_address = 4;

}  // namespace mirn::api::upload_limits
