#pragma once

// The pieces of a chunk's body on their way from the handler, which reads
// them off the socket (read_body.h), to the chunk's task, which writes them
// (write_pieces.h). Only the handler sends and closes; only the task
// receives. The channel holds one piece, which waits there while the task
// writes the one before it. Its header is heavy: only the sources that make
// the channel or use one of its ends include this one; headers name it
// declared.

#include <string>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>

namespace mirn::api {

class PieceChannel
    : public boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)> {
 public:
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;
  using Channel::Channel;
};

}  // namespace mirn::api
