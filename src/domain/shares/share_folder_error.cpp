#include "domain/shares/share_folder_error.h"

#include <ostream>

#include "domain/shares/share_texts.h"
#include "platform/fs/error.h"

namespace mirn::shares {

std::string share_folder_error_text(const ShareFolderError& error) {
  switch (error.refusal) {
    case ShareFolderRefusal::folder_missing:
      return std::string(texts::kFolderMissing) + error.path;
    case ShareFolderRefusal::folder_unreachable:
      return std::string(texts::kFolderUnreachable) + platform::describe_error(error.cause);
    case ShareFolderRefusal::share_is_link:
      return std::string(texts::kShareIsLink);
    case ShareFolderRefusal::whole_drive:
      return std::string(texts::kWholeDrive);
    case ShareFolderRefusal::share_unreadable:
      return std::string(texts::kShareUnreadable);
    case ShareFolderRefusal::system_folder:
      return std::string(texts::kSystemFolder);
    case ShareFolderRefusal::unsafe_inbox_volume:
      return std::string(texts::kUnsafeInboxVolume);
    case ShareFolderRefusal::protected_inbox_folder:
      return std::string(texts::kProtectedInboxFolder);
    case ShareFolderRefusal::inbox_not_writable:
      return std::string(texts::kInboxNotWritable);
    case ShareFolderRefusal::write_probe_not_removed:
      return std::string(texts::kWriteProbeNotRemoved);
    case ShareFolderRefusal::shares_overlap:
      return std::string(texts::kSharesOverlap);
  }
  return std::string(texts::kShareUnreadable);
}

bool operator==(const ShareFolderError& error, std::string_view sentence) {
  return share_folder_error_text(error) == sentence;
}

std::ostream& operator<<(std::ostream& out, const ShareFolderError& error) {
  return out << share_folder_error_text(error);
}

}  // namespace mirn::shares
