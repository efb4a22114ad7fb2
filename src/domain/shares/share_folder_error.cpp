#include "domain/shares/share_folder_error.h"

#include <ostream>

#include "domain/shares/share_messages.h"
#include "platform/fs/error.h"

namespace mirn::shares {

std::string share_folder_error_text(const ShareFolderError& error) {
  switch (error.refusal) {
    case ShareFolderRefusal::folder_missing:
      return std::string(messages::folder_missing) + error.path;
    case ShareFolderRefusal::folder_unreachable:
      return std::string(messages::folder_unreachable) + platform::describe_error(error.cause);
    case ShareFolderRefusal::share_is_link:
      return std::string(messages::share_is_link);
    case ShareFolderRefusal::whole_drive:
      return std::string(messages::whole_drive);
    case ShareFolderRefusal::share_unreadable:
      return std::string(messages::share_unreadable);
    case ShareFolderRefusal::system_folder:
      return std::string(messages::system_folder);
    case ShareFolderRefusal::unsafe_inbox_volume:
      return std::string(messages::unsafe_inbox_volume);
    case ShareFolderRefusal::protected_inbox_folder:
      return std::string(messages::protected_inbox_folder);
    case ShareFolderRefusal::inbox_not_writable:
      return std::string(messages::inbox_not_writable);
    case ShareFolderRefusal::write_probe_not_removed:
      return std::string(messages::write_probe_not_removed);
    case ShareFolderRefusal::shares_overlap:
      return std::string(messages::shares_overlap);
  }
  return std::string(messages::share_unreadable);
}

bool operator==(const ShareFolderError& error, std::string_view sentence) {
  return share_folder_error_text(error) == sentence;
}

std::ostream& operator<<(std::ostream& out, const ShareFolderError& error) {
  return out << share_folder_error_text(error);
}

}  // namespace mirn::shares
