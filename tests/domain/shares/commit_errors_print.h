#pragma once

// How the tests print the codes of the upload names and of the commit.

#include <ostream>

#include "domain/shares/final_name_commit.h"
#include "domain/shares/upload_name_error.h"

namespace mirn::shares {

inline std::ostream& operator<<(std::ostream& out, UploadNameError error) {
  return out << "UploadNameError " << static_cast<int>(error);
}

inline std::ostream& operator<<(std::ostream& out, const CommitError& error) {
  return out << "CommitFailure " << static_cast<int>(error.failure) << " (" << error.cause.message() << ")";
}

}  // namespace mirn::shares
