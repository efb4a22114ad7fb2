#include "service/api/upload/inbox_limit_error.h"

#include "service/api/common/error_catalogue.h"

namespace mirn::api {

ApiError inbox_limit_error(service::InboxLimit limit) {
  switch (limit) {
    case service::InboxLimit::files:
      return errors::inbox_file_limit;
    case service::InboxLimit::bytes:
      break;
  }
  return errors::inbox_byte_limit;
}

}  // namespace mirn::api
