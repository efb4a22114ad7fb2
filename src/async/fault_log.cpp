/*
 * Rethrows the exception pointer to find its text by type, then writes one error line; a null
 * pointer or a cancellation returns before the logger is touched.
 */
#include "async/fault_log.h"

#include <string>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "common/log.h"

namespace mirn::async {

void log_fault(std::string_view message, const std::exception_ptr& fault) noexcept {
  if (!fault) return;
  std::string what;
  try {
    std::rethrow_exception(fault);
  } catch (const boost::system::system_error& error) {
    if (error.code() == boost::asio::error::operation_aborted) return;
    what = error.what();
  } catch (const std::exception& error) {
    what = error.what();
  } catch (...) {
    what = "unknown exception";
  }
  // An exception leaving this noexcept function would end the program.
  try {
    log::logger(log::kServiceTarget).error("{} error={}", message, what);
  } catch (...) {
    // A logger that fails has nowhere left to report to.
  }
}

}  // namespace mirn::async
