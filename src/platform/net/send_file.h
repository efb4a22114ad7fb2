#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <system_error>

#include "platform/fs/open_file.h"

namespace mirn::platform {

// One send of up to `length` bytes of `file` from `offset` to the connected
// stream socket `socket`, straight from the page cache, without a copy
// through a buffer of ours. The socket must be non-blocking. Gives the
// bytes the socket took, fewer than asked where its buffer filled or the
// file ended; 0 when the file ends at `offset`. Errors: would_block
// (socket_busy()) when the socket takes nothing now; file_send_unsupported()
// when the file or the socket cannot be sent from this way, which the
// caller answers by reading and writing instead; any other system error.
[[nodiscard]] std::expected<std::size_t, std::error_code> send_file_span(int socket, const OpenFile& file,
                                                                         std::uint64_t offset, std::size_t length);

std::error_code socket_busy() noexcept;
std::error_code file_send_unsupported() noexcept;

}  // namespace mirn::platform
