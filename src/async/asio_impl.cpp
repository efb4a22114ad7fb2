// The one translation unit that compiles Asio and Beast, so that no other
// file pays for their implementation (separate compilation).
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
