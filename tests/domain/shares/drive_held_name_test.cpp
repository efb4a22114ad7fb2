#include "domain/shares/drive_held_name.h"

#include <cerrno>
#include <future>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace mirn::shares {
namespace {

// What a drive that holds only ASCII names gets: German letters spelt out,
// accents dropped, and "_" only for what has no Latin letter underneath.
TEST(AsciiOnlyName, SpellsGermanLettersOutDropsAccentsAndReplacesTheRest) {
  struct Case {
    std::string safe;
    std::string ascii;
  };
  const Case cases[] = {
      {"Präsentation.pdf", "Praesentation.pdf"},
      {"Ä.txt", "Ae.txt"},
      {"Ö.txt", "Oe.txt"},
      {"Ü.txt", "Ue.txt"},
      {"äöü ÄÖÜ ß.txt", "aeoeue AeOeUe ss.txt"},
      {"Straße (Entwurf).docx", "Strasse (Entwurf).docx"},
      {"Café crème.jpg", "Cafe creme.jpg"},
      {"Ça va, señor.txt", "Ca va, senor.txt"},
      {"Ångström.pdf", "Angstroem.pdf"},  // German spelling first
      {"Łódź.txt", "_odz.txt"},           // Ł has no letter underneath
      {"😀.txt", "_.txt"},
      {"😀 Foto 👍.jpg", "_ Foto _.jpg"},
      {"Ελλάδα.txt", "______.txt"},
      {"photo_1.jpg", "photo_1.jpg"},
  };
  for (const auto& c : cases) EXPECT_EQ(ascii_only_name(c.safe), c.ascii) << c.safe;
}

// Which failures of a new name say that the drive refuses the name itself
// (and so its ASCII form or a shorter cut is worth a try), and which are
// the drive's trouble with anything.
TEST(DriveRefusesName, OnlyTheAnswersAboutTheNameCount) {
  struct Case {
    std::error_code error;
    bool refuses;
  };
  const Case cases[] = {
      {{EPERM, std::system_category()}, true},         // fusefat
      {{EINVAL, std::system_category()}, true},        // exFAT, NTFS drivers
      {{EILSEQ, std::system_category()}, true},        // a driver that cannot encode the name
      {{ENAMETOOLONG, std::system_category()}, true},  // an encrypting drive
      {{EPERM, std::generic_category()}, true},
      {{EACCES, std::system_category()}, false},
      {{EIO, std::system_category()}, false},
      {{ENOSPC, std::system_category()}, false},
      {{EEXIST, std::system_category()}, false},
      {{EROFS, std::system_category()}, false},
      {{EDQUOT, std::system_category()}, false},
      // Another category's value 1 is not EPERM.
      {std::make_error_code(std::future_errc::future_already_retrieved), false},
  };
  for (const auto& c : cases) EXPECT_EQ(drive_refuses_name(c.error), c.refuses) << c.error.message();
}

}  // namespace
}  // namespace mirn::shares
