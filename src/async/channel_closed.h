#pragma once

namespace mirn::async {

// The other side of a channel is gone.
struct ChannelClosed {
  friend bool operator==(ChannelClosed, ChannelClosed) = default;
};

}  // namespace mirn::async
